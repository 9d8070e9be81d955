// der_reader.cc - reading DER (X.690) one element at a time from bytes that may be anything.
#include "net/der_reader.h"

#include <cstdint>
#include <cstdio>

namespace der {

bool Take(Span& in, Element* element) {
  if (in.size < 2) return false;
  unsigned tag = in.at[0];
  if ((tag & 0x1F) == 0x1F) return false;
  std::size_t length = in.at[1];
  std::size_t header = 2;
  if (length & 0x80) {
    std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in.size < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in.at[2 + i];
    header += count;
  }
  if (length > in.size - header) return false;
  element->tag = tag;
  element->contents = {in.at + header, length};
  element->whole = {in.at, header + length};
  in.at += header + length;
  in.size -= header + length;
  return true;
}

bool TakeTagged(Span& in, unsigned tag, Element* element) {
  Span look = in;
  if (!Take(look, element) || element->tag != tag) return false;
  in = look;
  return true;
}

bool OidText(const Span& oid, std::string* text) {
  if (oid.empty()) return false;
  text->clear();
  std::uint64_t arc = 0;
  bool first = true;
  for (std::size_t i = 0; i < oid.size; ++i) {
    if (arc > (UINT64_MAX >> 7)) return false;
    arc = (arc << 7) | (oid.at[i] & 0x7F);
    if (oid.at[i] & 0x80) {
      if (i + 1 == oid.size) return false;
      continue;
    }
    char part[48];
    if (first) {
      unsigned top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      std::snprintf(part, sizeof part, "%u.%llu", top, static_cast<unsigned long long>(arc - top * 40));
      first = false;
    } else {
      std::snprintf(part, sizeof part, ".%llu", static_cast<unsigned long long>(arc));
    }
    *text += part;
    arc = 0;
  }
  return true;
}

}  // namespace der
