// certificate_fuzzer.cc - DescribeCertificate and DistinguishedNameText on arbitrary bytes,
// as a hostile server may send them: no read past the input, and nothing in the text that
// could act on the console (a control character) whatever the bytes held.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "net/certificate_text.h"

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
    FUZZ_CHECK(!text.valid.empty() && !text.names.empty());
  }
  std::string name;
  if (DistinguishedNameText(data, size, &name)) CheckPrintable(name);
  return 0;
}
