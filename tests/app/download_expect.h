// download_expect.h - the console text and request bytes a download is expected to produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace downloadtest {

inline const std::string kAgent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";

inline std::string HostLine(const std::string& host, std::uint16_t port) {
  return port == 80 ? host : host + ":" + std::to_string(port);
}

// The request for target with the Host line value hostLine.
inline std::string Request(const std::string& target, const std::string& hostLine,
                           const std::string* referrer = nullptr, const std::string& agent = kAgent) {
  std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + hostLine + "\r\nAccept: */*\r\n";
  if (referrer != nullptr) text += "Referer: " + *referrer + "\r\n";
  text += "User-Agent: " + agent + "\r\n";
  text += "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
  return text;
}

struct Turn {
  std::string host;
  std::uint16_t port;
  std::string request;
  std::string response;
  bool resolves = true;
  std::string address = "127.0.0.1";
  bool given = false;  // the address came from -a
  std::string tls = "";  // the [TLS] block of a turn over TLS
};

// The Resolving and Connecting lines of a turn whose connection goes over address. A name
// that the machine resolves to another address first (a dual-stack "localhost") is tried
// there first, on every turn that uses its addresses, and refused there, since a test
// server listens on one address; an address given with -a is tried alone.
inline std::string Reaching(const std::string& host, const std::string& address, std::uint16_t port,
                            bool resolves, bool given = false) {
  auto line = [&](const std::string& at) {
    return "Connecting to " + host + " (" + at + ":" + std::to_string(port) + ")\r\n\r\n";
  };
  std::string text;
  if (resolves) text = "Resolving hostname " + host + "\r\n";
  std::string first = given ? "" : looptest::FirstAddressOf(host);
  if (!first.empty() && first != address) text += line(first);
  return text + line(address);
}

// Console output of one turn up to and including the response header.
inline std::string Printed(const Turn& turn) {
  std::string text = Reaching(turn.host, turn.address, turn.port, turn.resolves, turn.given) + turn.tls;
  text += "[Request]\r\n" + turn.request + "[Response]\r\n" + turn.response;
  return text;
}

// Replaces every "{port}" (and "{port2}") in text.
inline std::string Fill(std::string text, std::uint16_t port, std::uint16_t port2 = 0) {
  auto replace = [&text](const std::string& key, std::uint16_t value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), std::to_string(value));
  };
  replace("{port2}", port2);
  replace("{port}", port);
  return text;
}

inline std::vector<std::string> FillAll(std::vector<std::string> args, std::uint16_t port, std::uint16_t port2 = 0) {
  for (std::string& arg : args) arg = Fill(arg, port, port2);
  return args;
}

// The first turn of a run against a loopback server on 127.0.0.1, for target (/b when not
// named).
inline Turn FirstTurn(const looptest::ScriptedServer& server, const std::string& target, const std::string& response) {
  return {"127.0.0.1", server.port(), Request(target, HostLine("127.0.0.1", server.port())), response};
}
inline Turn FirstTurn(const looptest::ScriptedServer& server, const std::string& response) {
  return FirstTurn(server, "/b", response);
}

inline std::string Saving(const std::string& name) { return "[Saving file as " + name + "]\r\n"; }

}  // namespace downloadtest
