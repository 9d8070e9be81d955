// test_authority.cc - certificates for loopback TLS servers, made at test time with the
// openssl command-line tool in a temporary folder.
#include "support/test_authority.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "support/loopback_server.h"

namespace tlstest {
namespace {

// Makes a folder of keys and certificates with the openssl tool and reads identifying facts back
// from certificate files. Authority builds one static Maker, whose constructor writes this
// configuration and the CA's bookkeeping files, then chains Run, Request and Sign until one fails.
// The steps share the folder and depend on their order: a request comes before its signing, and an
// issuer before what it signs. Commands pick an extension section here by name. CertificateFacts
// stands apart, using the OpenSSL library on one file.
const char kConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[authority]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
serial = serial
new_certs_dir = issued
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[loopback]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1
[other]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.invalid
[rich]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,DNS:www.example.org,IP:127.0.0.1,IP:::1,IP:2001:db8:0:0:1:0:0:1,email:ops@example.org
[bare]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
[intermediate]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[client]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
)";

// Fixed dates, so that the console's Valid line is known: a UTCTime's years, and past 2049
// a GeneralizedTime's.
const std::string kValid = " -startdate 20250101000000Z -enddate 20450101000000Z";
const std::string kValidLong = " -startdate 20250101000000Z -enddate 20600630120000Z";
// Characters that RFC 4514 escapes, and an RDN of two values.
const std::string kRichSubject = "/C=DE/O=Example, Inc./OU=R\\+D/OU=#1 Team /CN=localhost+UID=42";

const std::string kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
// The authorities sign with RSA, whose signatures have one length: Wine takes an ECDSA
// signature whose r or s is shorter than 32 bytes for a bad one (about 1 signature in 128).
const std::string kNewAuthorityKey = " -newkey rsa:2048 -nodes";

class Maker {
 public:
  Maker() {
    // With an empty path, dir_ / "openssl.cnf" would be /openssl.cnf, at the root of the file
    // system, so nothing is written and ok stays false.
    if (dir_.path().empty()) {
      made_.error = "no temporary folder";
      return;
    }
    // The paths are set before any command runs, so after a failure they can name files that were
    // not made; check ok first.
    made_.caFile = dir_ / "ca.pem";
    made_.good = {dir_ / "good.pem", dir_ / "good.key"};
    made_.wrongName = {dir_ / "wrong.pem", dir_ / "wrong.key"};
    made_.expired = {dir_ / "expired.pem", dir_ / "expired.key"};
    made_.unknown = {dir_ / "unknown.pem", dir_ / "unknown.key"};
    made_.rich = {dir_ / "rich.pem", dir_ / "rich.key"};
    made_.bare = {dir_ / "bare.pem", dir_ / "bare.key"};
    made_.selfSigned = {dir_ / "self.pem", dir_ / "self.key"};
    made_.rsa = {dir_ / "rsa.pem", dir_ / "rsa.key"};
    made_.future = {dir_ / "future.pem", dir_ / "future.key"};
    made_.chained = {dir_ / "chained.pem", dir_ / "chained.key"};
    made_.chainedWhole = {dir_ / "chained-whole.pem", dir_ / "chained.key"};
    made_.intermediateFile = dir_ / "intermediate.pem";
    made_.client = {dir_ / "client.pem", dir_ / "client.key"};
    made_.otherKey = dir_ / "other.key";
    made_.clientBundle = dir_ / "client-bundle.pem";
    made_.clientPfx = dir_ / "client-rsa.pfx";
    // Each temporary stream closes at the end of its statement, so openssl finds complete files.
    // The database must exist, even empty. The serial file holds the next serial in hex: good,
    // signed first, gets 1000 and wrong gets 1001.
    std::ofstream(dir_ / "openssl.cnf") << kConfig;
    std::ofstream(dir_ / "index.txt");
    std::ofstream(dir_ / "serial") << "1000\n";
    // The policy names commonName alone, so rich needs -preserveDN to keep the rest of its
    // subject. -cert and -keyfile replace the configured issuer. The cat commands sit inside sh -c
    // because Run appends a redirection of its own: after a bare cat, the later >>log.txt would
    // win and leave the target file empty.
    made_.ok =
        Run("mkdir issued") &&
        Run("openssl req -x509 -config openssl.cnf -extensions authority" + kNewAuthorityKey +
            " -keyout ca.key -out ca.pem -subj '/CN=quorp test authority' -days 30") &&
        Run("openssl req -x509 -config openssl.cnf -extensions authority" + kNewAuthorityKey +
            " -keyout stranger.key -out stranger.pem -subj '/CN=stranger authority' -days 30") &&
        Request("good", "localhost") && Sign("good", "loopback", kValid) &&
        Request("wrong", "other.invalid") && Sign("wrong", "other", kValid) &&
        Request("expired", "localhost") &&
        Sign("expired", "loopback", " -startdate 20200101000000Z -enddate 20200201000000Z") &&
        Request("unknown", "localhost") &&
        Sign("unknown", "loopback", kValid + " -cert stranger.pem -keyfile stranger.key") &&
        Request("rich", kRichSubject, " -multivalue-rdn") && Sign("rich", "rich", kValidLong + " -preserveDN") &&
        Request("bare", "/CN=localhost") && Sign("bare", "bare", kValid) &&
        // Signed with RSA, as the authorities are (see kNewAuthorityKey).
        Request("self", "localhost", "", kNewAuthorityKey) &&
        Sign("self", "loopback", kValid + " -selfsign -keyfile self.key") &&
        Request("rsa", "localhost", "", kNewAuthorityKey) && Sign("rsa", "loopback", kValid) &&
        Request("future", "localhost") &&
        Sign("future", "loopback", " -startdate 20900101000000Z -enddate 20910101000000Z") &&
        Request("intermediate", "quorp test intermediate", "", kNewAuthorityKey) &&
        Sign("intermediate", "intermediate", kValid) && Request("chained", "localhost") &&
        Sign("chained", "loopback", kValid + " -cert intermediate.pem -keyfile intermediate.key") &&
        Run("sh -c 'cat chained.pem intermediate.pem ca.pem >chained-whole.pem'") &&
        Request("client", "quorp client") && Sign("client", "client", kValid) &&
        Run("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-256 -out other.key") &&
        Run("sh -c 'cat client.pem client.key >client-bundle.pem'") &&
        Request("client-rsa", "quorp client", "", kNewAuthorityKey) && Sign("client-rsa", "client", kValid) &&
        Run("openssl pkcs12 -export -in client-rsa.pem -inkey client-rsa.key -out client-rsa.pfx -passout pass:");
  }
  const TestAuthority& made() const { return made_; }

 private:
  // Runs command in the folder, where the relative names in commands and configuration resolve. On
  // failure, error gets the command and the whole log, including the output of earlier steps.
  bool Run(const std::string& command) {
    std::string line = "cd '" + dir_.path() + "' && " + command + " >>log.txt 2>&1";
    if (std::system(line.c_str()) == 0) return true;
    made_.error = "failed: " + command + "\n" + looptest::ReadFile(dir_ / "log.txt").value_or("");
    return false;
  }
  // subject is a common name, or a whole subject from its first "/".
  bool Request(const std::string& name, const std::string& subject, const std::string& options = "",
               const std::string& key = kNewKey) {
    std::string whole = subject[0] == '/' ? subject : "/CN=" + subject;
    // Single quotes keep the shell away from the backslashes of kRichSubject: openssl reads \+ as
    // a plus inside OU, and the bare + as joining CN and UID. A subject must not contain a single
    // quote itself.
    return Run("openssl req -new -config openssl.cnf" + key + options + " -keyout " + name + ".key -out " +
               name + ".csr -subj '" + whole + "'");
  }
  // Turns name.csr into name.pem, so Request must have run for that name. dates is pasted in as
  // options, an issuer among them, and must begin with a space. Several certificates share
  // CN=localhost, which the database accepts because of unique_subject = no.
  bool Sign(const std::string& name, const std::string& extensions, const std::string& dates) {
    return Run("openssl ca -batch -notext -config openssl.cnf -extensions " + extensions + dates + " -in " + name +
               ".csr -out " + name + ".pem");
  }

  looptest::TempDir dir_;
  TestAuthority made_;
};

}  // namespace

// A file that cannot be opened or parsed gives three empty strings. For chained-whole.pem the
// facts are those of the leaf, which comes first.
Facts CertificateFacts(const std::string& pemFile) {
  Facts facts;
  std::FILE* file = std::fopen(pemFile.c_str(), "r");
  if (file == nullptr) return facts;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return facts;
  auto colonHex = [](const unsigned char* bytes, std::size_t size) {
    std::string text;
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
      std::snprintf(two, sizeof two, "%02X", bytes[i]);
      if (i != 0) text += ':';
      text += two;
    }
    return text;
  };
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1) facts.sha256 = colonHex(digest, length);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
  if (serial != nullptr) {
    // BN_bn2bin writes big-endian bytes without leading zeros, exactly BN_num_bytes of them:
    // serial 0x1000 takes two and reads "10:00".
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(serial)), '\0');
    BN_bn2bin(serial, reinterpret_cast<unsigned char*>(bytes.data()));
    facts.serial = colonHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    BN_free(serial);
  }
  // Gives "" for a time that cannot be converted. The parts are already in GMT, so strftime needs
  // no time zone.
  auto timeText = [](const ASN1_TIME* time) {
    std::tm parts{};
    char text[32] = "";
    if (ASN1_TIME_to_tm(time, &parts) == 1) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S GMT", &parts);
    return std::string(text);
  };
  facts.valid = timeText(X509_get0_notBefore(certificate)) + " to " + timeText(X509_get0_notAfter(certificate));
  // The serial and both times are borrowed from the certificate, so it is freed only once the
  // texts are built.
  X509_free(certificate);
  return facts;
}

const TestAuthority& Authority() {
  // Built on the first call, even when threads race for it. A failed build is kept and not tried
  // again.
  static const Maker maker;
  return maker.made();
}

}  // namespace tlstest
