// tls_trust_win32.h - whether Windows trusts a server's certificate for a host, in the words
// the OpenSSL build uses for a refusal.
#pragma once

#include "net/winsock_win32.h"  // before the layer's header, which it makes safe to include

#include <wincrypt.h>

#include <string>
#include <vector>

// Whether host is an IPv4 or IPv6 address literal, its bytes (network order) in *bytes.
bool IsAddressLiteral(const char* host, std::vector<unsigned char>* bytes);

// UTF-8 text as UTF-16; empty when it is none.
std::wstring WideText(const char* text);

// The authorities a session trusts: those of the PEM file caFile alone; without one, those
// that SSL_CERT_FILE and SSL_CERT_DIR name, or null for the system's store. False, with no
// store, when caFile cannot be read or holds no certificate. The caller closes the store.
bool OpenAuthorities(const char* caFile, HCERTSTORE* authorities);

// The client certificate of a PFX (PKCS #12) file without a password: its store in *store
// and the certificate that has a private key in *certificate, or false with neither.
bool OpenClientCertificate(const char* file, HCERTSTORE* store, PCCERT_CONTEXT* certificate);

// Verifies the server's certificate (its store holds what else the server sent) against
// authorities (null: the system's store) and against hostName, an address literal by the
// certificate's IP addresses only: null when it holds, else the reason, with the certificate
// it concerns in *depth (0 for the server's own; -1 when it holds).
const char* VerifyServerCertificate(PCCERT_CONTEXT certificate, const char* hostName, const std::wstring& wideHost,
                                    HCERTSTORE authorities, int* depth);
