// body_framing.cc - where a response's body ends.
#include "http/body_framing.h"

// There is no upper bound: 600 counts as having a body, while a negative status does not.
bool HasBody(std::int32_t status) { return status >= 200 && status != 204 && status != 304; }

// 300 is left to IsSuccess, so no status is both a success and a redirection.
bool IsRedirection(std::int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

bool IsSuccess(std::int32_t status) { return (status >= 200 && status <= 299) || status == 300; }

ResponseBody BodyOf(std::int32_t status, bool head, const char* header, TransferMode option) {
  ResponseBody body;
  // Comes before the option is looked at: a HEAD or 204 response gives None even when the option
  // says Chunked.
  if (head || !HasBody(status)) return body;
  if (option == TransferMode::Chunked) {
    body.end = BodyEnd::Chunked;
    return body;
  }
  // Any option but Unspecified skips the response's own Transfer-Encoding; one that is not Chunked
  // goes on to Content-Length.
  if (option == TransferMode::Unspecified && HasTransferEncoding(header)) {
    body.end = GetTransferEncoding(header) == TransferMode::Chunked ? BodyEnd::Chunked : BodyEnd::Close;
    return body;
  }
  std::uint64_t length = 0;
  switch (ReadContentLength(header, &length)) {
    case LengthField::Absent:
      body.end = BodyEnd::Close;
      break;
    case LengthField::Valid:
      body.end = BodyEnd::Length;
      body.length = length;
      break;
    case LengthField::Invalid:
      body.end = BodyEnd::InvalidLength;
      break;
  }
  return body;
}
