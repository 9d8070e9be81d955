// handshake_scan.h - what a server's plaintext TLS 1.2 handshake says that a TLS library may
// not tell: whether it asked for a client certificate. Fed the bytes as they arrive, in any
// pieces; only the records before the server's ChangeCipherSpec are read.
#pragma once

#include <cstddef>
#include <string>

class HandshakeScan {
 public:
  // Takes the next bytes the server sent.
  void Feed(const char* bytes, std::size_t size);
  // A CertificateRequest came in the clear (TLS 1.3 sends it encrypted: never seen there).
  bool certificateRequested() const { return requested_; }

 private:
  void ReadMessages();

  std::string records_;   // bytes of records not yet whole
  std::string messages_;  // handshake bytes of whole records, messages not yet whole
  bool done_ = false;     // encryption began, or the bytes were no TLS
  bool requested_ = false;
};
