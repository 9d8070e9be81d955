// resume.h - what --continue reads from a response and adds to a request: Content-Range,
// the validator kept with a part, and the Range and If-Range lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A Content-Range field: "bytes FIRST-LAST/LENGTH" (LENGTH may be "*"), or "bytes */LENGTH"
// (unsatisfied).
struct ContentRange {
  bool valid = false;  // false: absent, or not of either form
  bool unsatisfied = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> length;  // none for "*"
};

// The first Content-Range field of a response header block.
ContentRange ParseContentRange(const char* block);

// What tells whether the resource changed: a strong ETag, else Last-Modified; empty when the
// response has neither (a weak ETag may not go into If-Range).
std::string ResponseValidator(const char* block);

// Whether a response to a resumed request is of the resource that the stored validator names:
// a stored ETag must be the response's ETag, a stored date its Last-Modified, byte for byte;
// a missing field is another resource. True when nothing is stored.
bool SameResource(const char* block, const std::string& stored);

// "Range: bytes=SIZE-" and, with a validator that can stand in a line, "If-Range: VALIDATOR"
// (without their CR LF).
std::vector<std::string> ResumeLines(std::uint64_t size, const std::string& validator);
