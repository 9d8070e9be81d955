// number32.cc - strtol and strtoul as they behave where long is 32 bits.
#include "text/number32.h"

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

struct Scan {
  bool negative = false;
  bool any = false;
  bool overflow = false;  // the magnitude went past 32 bits
  std::uint64_t magnitude = 0;
};

// The common part of both conversions: the magnitude, saturated just past 32 bits.
Scan ScanNumber(const char* text, const char** end, int base) {
  Scan scan;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  if (*p == '+' || *p == '-') scan.negative = *p++ == '-';
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  const char* digits = p;
  if (base >= 2 && base <= 36) {
    for (; DigitValue(*p) < base; ++p) {
      scan.magnitude = scan.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(DigitValue(*p));
      if (scan.magnitude > 0xFFFFFFFFu) {
        scan.overflow = true;
        scan.magnitude = 0x100000000u;
      }
    }
  }
  scan.any = p != digits;
  // "0x" with no hex digit after it was not taken as a prefix, so the "0" is the number.
  if (end != nullptr) *end = scan.any ? p : text;
  return scan;
}

}  // namespace

std::int32_t StrToLong32(const char* text, const char** end, int base) {
  Scan scan = ScanNumber(text, end, base);
  if (!scan.any) return 0;
  if (scan.negative) return scan.magnitude >= 0x80000000u ? INT32_MIN : -static_cast<std::int32_t>(scan.magnitude);
  return scan.magnitude >= 0x7FFFFFFFu ? INT32_MAX : static_cast<std::int32_t>(scan.magnitude);
}

std::uint32_t StrToULong32(const char* text, const char** end, int base) {
  Scan scan = ScanNumber(text, end, base);
  if (!scan.any) return 0;
  if (scan.overflow) return 0xFFFFFFFFu;
  auto value = static_cast<std::uint32_t>(scan.magnitude);
  return scan.negative ? 0u - value : value;
}
