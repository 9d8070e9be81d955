// tinyproxy.h - a real HTTP proxy for the tests: tinyproxy on 127.0.0.1, on an explicit port,
// from a configuration file written for it, ended by its pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/loopback_server.h"

namespace looptest {

class Tinyproxy {
 public:
  // With credentials ("user password"), it answers 407 to a request without them.
  explicit Tinyproxy(const std::string& credentials = "");
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  static bool Installed();
  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  bool Start(const std::string& credentials, std::uint16_t port);
  void Stop();

  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace looptest
