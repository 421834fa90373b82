#pragma once

// Test helpers: a local HTTP or HTTPS server on a free loopback port, and a
// throw-away certificate authority for it.

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace stowbay::kit::rest::testing {

// A new CA and a server certificate for 127.0.0.1 and localhost signed by it.
struct TestPKI {
  TestPKI();
  ~TestPKI();
  TestPKI(const TestPKI&) = delete;
  TestPKI& operator=(const TestPKI&) = delete;

  EVP_PKEY* ca_key = nullptr;
  X509* ca_certificate = nullptr;
  EVP_PKEY* server_key = nullptr;
  X509* server_certificate = nullptr;
  // The CA certificate in PEM form.
  std::string ca_pem;
  // The name OpenSSL looks the CA up by in a certificate directory
  // ("<subject hash>.0").
  std::string ca_hash_name;
};

// Runs `server` on 127.0.0.1 with a free port until destroyed. Register the
// handlers before constructing.
class ServerRunner {
 public:
  explicit ServerRunner(httplib::Server& server);
  ~ServerRunner();
  int port() const { return port_; }

 private:
  httplib::Server& server_;
  int port_ = 0;
  std::thread thread_;
};

// Sets (or with an empty value, clears) an environment variable for the
// life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Return a loopback port nothing listens on (bound once, then released).
int UnusedPort();

// Write `text` to a new file in a fresh temporary directory and return its path.
std::string WriteTempFile(const std::string& name, const std::string& text);

}  // namespace stowbay::kit::rest::testing
