// wire_bytes.h - bodies as the tests send them: random bytes, and their chunked framing; and
// large bodies compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace wiretest {

// size bytes of every value, the same for the same seed.
inline std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// One chunk: its size line, the data, and the CR LF after it.
inline std::string Chunk(const std::string& data) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", data.size());
  return line + data + "\r\n";
}

// body in chunks of chunkSize bytes (the last one shorter), then the last chunk and the
// empty line.
inline std::string Chunked(const std::string& body, std::size_t chunkSize) {
  std::string wire;
  for (std::size_t at = 0; at < body.size(); at += chunkSize) wire += Chunk(body.substr(at, chunkSize));
  return wire + "0\r\n\r\n";
}

// Large bodies compared without printing them whole.
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << "; first difference at " << at;
}

}  // namespace wiretest
