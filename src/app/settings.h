// settings.h - what the command line sets for one run, and the run's fixed limits.
#pragma once

#include <cstdint>

#include "net/socket_address.h"
#include "text/header_fields.h"

inline constexpr std::uint32_t kConnectTimeoutMs = 30000;  // connecting to all addresses takes no longer
inline constexpr std::uint32_t kIoTimeoutMs = 60000;       // a wait without progress that long fails
inline constexpr int kMaxRedirections = 20;

struct DownloadSettings {
  std::uint32_t address = 0xFFFFFFFFu;  // host byte order; all ones: none known
  SocketAddress address6;               // an IPv6 -a (length 0: none); it stands before address
  bool addressGiven = false;
  std::uint16_t port = 80;
  const char* fileName = nullptr;
  const char* referrer = nullptr;
  const char* userAgent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
  const char* url = nullptr;
  bool pause = false;
  TransferMode transferMode = TransferMode::Unspecified;
  // Not from the command line: tests shorten them.
  std::uint32_t connectTimeoutMs = kConnectTimeoutMs;
  std::uint32_t ioTimeoutMs = kIoTimeoutMs;
};
