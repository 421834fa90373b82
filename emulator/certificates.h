#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace stowbay::emulator {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
struct CertificateDeleter {
  void operator()(X509* certificate) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// A throw-away certificate authority and a server certificate signed by it.
struct TestCertificates {
  Key ca_key;
  Certificate ca_certificate;
  Key server_key;
  Certificate server_certificate;
  std::string ca_pem;  // the CA certificate, PEM encoded, for clients to trust
};

// Make a new CA and a server certificate for `dns_names` and `ip_addresses`
// (subject alternative names), both with fresh P-256 keys.
base::Expected<TestCertificates> MakeTestCertificates(const std::vector<std::string>& dns_names,
                                                      const std::vector<std::string>& ip_addresses);

}  // namespace stowbay::emulator
