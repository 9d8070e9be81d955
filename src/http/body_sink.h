// body_sink.h - BodySink: where a body goes as it arrives when it is not held whole.
#pragma once

#include <cstddef>
#include <cstdint>

class BodySink {
 public:
  virtual ~BodySink() = default;
  // Keeps the next n bytes of the body: false when they could not be kept.
  virtual bool Write(const char* bytes, std::size_t n) = 0;
  // A platform file that received bytes may be moved into straight from a plain socket,
  // at its current position; -1 when the bytes must come through Write.
  virtual std::intptr_t DirectFile() const { return -1; }
  // A move into DirectFile failed; called at once, while the system's error number still
  // tells why.
  virtual void DirectWriteFailed() {}
};
