/*
 * On first use, generates with OpenSSL a self-signed P-256 authority and a server certificate that
 * it signs. It writes both as PEM, plus a copy of the authority under its subject-hash name and
 * the unencrypted server key, into a fresh directory under /tmp. Any OpenSSL or file failure goes
 * through Die and aborts the process. GetTestCa runs the generation once under call_once and
 * returns the same object every time. An atexit handler removes the directory at normal exit.
 */
#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kelvara::testing {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using FilePtr = std::unique_ptr<FILE, decltype(&fclose)>;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "test CA: %s failed\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Die(what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both certificates go into the context so that "hash" and "keyid:always" can read the subject
  // key and the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value), X509_EXTENSION_free);
  Check(ext != nullptr, "X509V3_EXT_conf_nid");
  Check(X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

// A certificate for `key` named `common_name`, signed by `issuer_key`. With no issuer
// certificate it is self-signed.
CertPtr NewCert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new(), X509_free);
  Check(cert != nullptr, "X509_new");
  // Version value 2 means X.509 v3, which is needed for the extensions added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago to seven days ahead, so small clock differences do not make it not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("kelvara-mcp tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer, the certificate names and extends itself, which makes it self-signed.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The authority receives its key identifier here before it signs the server certificate, and the
  // server's authority key identifier is later built from it.
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // These are the names and addresses a client's hostname check accepts for the server.
    AddExtension(cert.get(), signer, NID_subject_alt_name,
                 "DNS:localhost,DNS:api.localhost,DNS:*.api.localhost,IP:127.0.0.1,IP:::1");
  }
  // Signing comes last, because any change to the certificate after this would invalidate the
  // signature.
  Check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

FilePtr Open(const std::string& path) {
  // The handle is a temporary in each caller, so the file is closed and flushed by the end of that
  // statement.
  FilePtr f(std::fopen(path.c_str(), "w"), fclose);
  Check(f != nullptr, "fopen");
  return f;
}

TestCa* Generate() {
  char templ[] = "/tmp/kelvara-test-ca-XXXXXX";
  Check(mkdtemp(templ) != nullptr, "mkdtemp");
  const std::string dir = templ;
  // The object is never deleted, so the returned reference stays valid until exit, including
  // inside the atexit handler.
  auto* ca = new TestCa{dir, dir + "/ca.pem", dir + "/hashed", dir + "/server.pem",
                        dir + "/server-key.pem"};

  KeyPtr ca_key = NewKey();
  CertPtr ca_cert = NewCert(ca_key.get(), "kelvara-mcp test CA", 1, nullptr, ca_key.get());
  KeyPtr server_key = NewKey();
  CertPtr server_cert =
      NewCert(server_key.get(), "localhost", 2, ca_cert.get(), ca_key.get());

  Check(PEM_write_X509(Open(ca->ca_file).get(), ca_cert.get()) == 1, "write CA");
  char hashed[32];
  // The file name is the 8-digit hex subject hash plus ".0". For example, a hash of 0x1a2b gives
  // "/00001a2b.0", the name OpenSSL's hashed-directory lookup looks for.
  std::snprintf(hashed, sizeof hashed, "/%08lx.0", X509_subject_name_hash(ca_cert.get()));
  Check(mkdir(ca->ca_dir.c_str(), 0700) == 0, "mkdir");
  Check(PEM_write_X509(Open(ca->ca_dir + hashed).get(), ca_cert.get()) == 1, "write CA");
  Check(PEM_write_X509(Open(ca->cert_file).get(), server_cert.get()) == 1, "write cert");
  // No cipher and no passphrase are given, so the key is stored unencrypted and the server can
  // load it directly.
  Check(PEM_write_PrivateKey(Open(ca->key_file).get(), server_key.get(), nullptr, nullptr, 0,
                             nullptr, nullptr) == 1,
        "write key");
  // By exit, call_once has already finished, so calling GetTestCa here only returns the stored
  // object.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(GetTestCa().dir, ignored);
  });
  return ca;
}

}  // namespace

const TestCa& GetTestCa() {
  static std::once_flag once;
  static TestCa* ca = nullptr;
  // Concurrent first callers block until one of them finishes Generate.
  std::call_once(once, [] { ca = Generate(); });
  return *ca;
}

}  // namespace kelvara::testing
