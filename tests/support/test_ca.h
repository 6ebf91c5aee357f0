#pragma once

#include <string>

namespace kelvara::testing {

// A certificate authority made for this test process, and one server certificate it
// signed for "localhost", "api.localhost", "*.api.localhost", 127.0.0.1 and ::1. All
// files are PEM, written to a private temporary directory that is removed when the
// process exits normally.
// Point a client at `ca_file` (e.g. SSL_CERT_FILE) to make it trust the server.
struct TestCa {
  std::string dir;
  std::string ca_file;    // the authority's certificate
  std::string ca_dir;     // a directory holding it under its OpenSSL hash name (c_rehash)
  std::string cert_file;  // the server's certificate
  std::string key_file;   // the server's private key
};

// Generates the authority on first call (thread-safe) and returns the same one after.
// Aborts the process when OpenSSL or the file system fails: tests cannot go on without it.
const TestCa& GetTestCa();

}  // namespace kelvara::testing
