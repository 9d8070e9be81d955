// tls_trust_win32.h - whether Windows trusts a server's certificate for a host, in the words
// the OpenSSL build uses for a refusal.
#pragma once

#include "net/winsock_win32.h"  // before the layer's header, which it makes safe to include

#include <wincrypt.h>

#include <string>
#include <vector>

// Whether host is an IPv4 or IPv6 address literal, its bytes (network order) in *bytes.
bool IsAddressLiteral(const char* host, std::vector<unsigned char>* bytes);

// Verifies the server's certificate (its store holds what else the server sent) against the
// trusted authorities (the system's, or those SSL_CERT_FILE and SSL_CERT_DIR name) and
// against hostName, an address literal by the certificate's IP addresses only: null when it
// holds, else the reason.
const char* VerifyServerCertificate(PCCERT_CONTEXT certificate, const char* hostName, const std::wstring& wideHost);
