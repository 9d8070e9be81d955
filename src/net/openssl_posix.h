// openssl_posix.h - the calls of the system's OpenSSL that the TLS session makes, found in the
// shared library when the first session needs them.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "net/tls.h"

// OpenSSL is loaded when the first TLS session starts, not with the program: mapping and
// relocating it took about 1.5 ms of a 5 ms plain download. The system's shared library
// is used, so its security updates apply.
#define QUORP_OPENSSL_CALLS(X)                                                                     \
  X(OpenSSL_version_num) X(OpenSSL_version) X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl)       \
  X(SSL_CTX_set_options) X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_set_verify) X(SSL_new)     \
  X(SSL_free) X(SSL_ctrl) X(SSL_set_bio) X(SSL_get0_param) X(SSL_set_hostflags) X(SSL_set1_host) \
  X(SSL_connect) X(SSL_read) X(SSL_peek) X(SSL_write) X(SSL_shutdown) X(SSL_get_error)            \
  X(SSL_get_verify_result) X(SSL_get0_peer_certificate) X(X509_VERIFY_PARAM_set1_ip_asc)         \
  X(X509_verify_cert_error_string) X(ERR_peek_error) X(ERR_reason_error_string) X(ERR_clear_error) \
  X(BIO_get_new_index) X(BIO_meth_new) X(BIO_meth_free) X(BIO_meth_set_write) X(BIO_meth_set_read) \
  X(BIO_meth_set_ctrl) X(BIO_meth_set_create) X(BIO_new) X(BIO_set_data) X(BIO_get_data)          \
  X(BIO_set_init) X(BIO_set_flags) X(BIO_clear_flags) X(SSL_get_version) X(SSL_get_current_cipher) \
  X(SSL_get_pending_cipher) X(SSL_CIPHER_standard_name) X(SSL_get_peer_cert_chain) X(OPENSSL_sk_num)  \
  X(OPENSSL_sk_value) X(i2d_X509) X(SSL_CTX_load_verify_locations) X(SSL_CTX_use_certificate_chain_file)    \
  X(SSL_CTX_use_PrivateKey_file) X(SSL_CTX_check_private_key) X(SSL_CTX_set_default_passwd_cb)             \
  X(SSL_CTX_set_cert_cb) X(SSL_set_alpn_protos) X(SSL_get0_alpn_selected) X(SSL_group_to_name)            \
  X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_get_error_depth) X(X509_STORE_CTX_get_ex_data)            \
  X(SSL_get_ex_data_X509_STORE_CTX_idx) X(SSL_get_ex_data) X(SSL_set_ex_data) X(SSL_get_certificate)     \
  X(EVP_Digest) X(EVP_sha256) X(X509_STORE_new) X(X509_STORE_free) X(X509_STORE_set_default_paths)       \
  X(SSL_CTX_set1_cert_store)

struct OpenSsl {
#define QUORP_DECLARE(name) decltype(&::name) name = nullptr;
  QUORP_OPENSSL_CALLS(QUORP_DECLARE)
#undef QUORP_DECLARE
  bool loaded = false;
  char failure[kTlsReasonSize] = {};  // why it could not be loaded
};

// The library, loaded on the first call; loaded is false (with the reason in failure) when it
// cannot be had.
const OpenSsl& OpenSslLibrary();
