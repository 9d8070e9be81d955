// body_framing.h - where a response's body ends (RFC 9112 section 6.3), decided from its
// status, the request's method, its header fields and the --transfer-encoding option.
#pragma once

#include <cstdint>
#include <optional>

#include "text/header_fields.h"

enum class BodyEnd {
  None,           // no body: HEAD, 1xx, 204, 304
  Length,         // at its Content-Length
  Chunked,        // at its last chunk
  Close,          // when the server closes
  InvalidLength,  // a Content-Length that cannot be trusted: the message is not acted on
};

struct ResponseBody {
  BodyEnd end = BodyEnd::None;
  std::optional<std::uint64_t> length;  // with Length only; no server value stands for "none"
};

// 1xx, 204 and 304 responses have no body, whatever their header announces (RFC 9110).
bool HasBody(std::int32_t status);

// The statuses whose Location is followed.
bool IsRedirection(std::int32_t status);

// A final response that counts as the run's success: 2xx or 300.
bool IsSuccess(std::int32_t status);

// A Transfer-Encoding overrides any Content-Length: chunked last gives Chunked, any other
// coding Close. The option, when not Unspecified, stands in for the response's
// Transfer-Encoding. Without one, an invalid Content-Length (not 1*DIGIT, or members that
// differ) gives InvalidLength. Needs no memory.
ResponseBody BodyOf(std::int32_t status, bool head, const char* header, TransferMode option);
