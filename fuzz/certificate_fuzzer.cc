// certificate_fuzzer.cc - DescribeCertificate and DistinguishedNameText on arbitrary bytes,
// as a hostile server may send them: no read past the input, and nothing in the text that
// could act on the console (a control character) whatever the bytes held. The same bytes go
// through the scan of a plaintext handshake, whole and split.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "net/certificate_text.h"
#include "net/handshake_scan.h"

namespace {

// No C0 control, DEL, or C1 control in its UTF-8 form.
void CheckPrintable(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    if (byte == 0xC2 && i + 1 < text.size()) FUZZ_CHECK(static_cast<unsigned char>(text[i + 1]) >= 0xA0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CertificateText text;
  if (DescribeCertificate(data, size, &text)) {
    CheckPrintable(text.subject);
    CheckPrintable(text.issuer);
    CheckPrintable(text.valid);
    CheckPrintable(text.names);
    CheckPrintable(text.key);
    CheckPrintable(text.signature);
    CheckPrintable(text.serial);
    FUZZ_CHECK(!text.valid.empty() && !text.names.empty());
    FUZZ_CHECK(!text.key.empty() && !text.signature.empty() && !text.serial.empty());
  }
  std::string name;
  if (DistinguishedNameText(data, size, &name)) CheckPrintable(name);
  HandshakeScan whole, split;
  whole.Feed(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < size; at += 3) {
    split.Feed(reinterpret_cast<const char*>(data) + at, size - at < 3 ? size - at : 3);
  }
  FUZZ_CHECK(whole.certificateRequested() == split.certificateRequested());
  return 0;
}
