/*
 * Makes the TLS certificates of a test server in memory: a self-signed authority and a server
 * certificate signed by it, each with a new P-256 key. MakeTestCertificates generates both keys,
 * then the authority, then the server certificate, which needs the authority's certificate and
 * key. NewCertificate builds either kind, and the authority is also returned as PEM text. OpenSSL
 * failures come back as errors carrying the library's own reason, and the deleters free keys and
 * certificates with their owners.
 */
#include "emulator/certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <utility>

namespace stowbay::emulator {

void KeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void CertificateDeleter::operator()(X509* certificate) const { X509_free(certificate); }

namespace {

// Takes the earliest error from OpenSSL's queue, so it should be called right after the failing
// call. The text is cut to the buffer and always terminated.
base::Error OpenSSLError(const std::string& what) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return base::MakeError(what + ": " + text);
}

base::Expected<Key> NewKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return OpenSSLError("cannot generate a key");
  return key;
}

// `value` is written in the syntax of OpenSSL's configuration files, for example
// "critical,CA:TRUE".
struct Extension {
  int nid;
  std::string value;
};

// Make a certificate for `key` named `common_name`, signed by `issuer_key`;
// `issuer` is null for a self-signed certificate.
base::Expected<Certificate> NewCertificate(const std::string& common_name, EVP_PKEY* key, X509* issuer,
                                           EVP_PKEY* issuer_key, const std::vector<Extension>& extensions) {
  Certificate certificate(X509_new());
  if (!certificate) return OpenSSLError("cannot allocate a certificate");
  X509* x = certificate.get();
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);

  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  // At most 63 random bits keep the serial number positive and within eight bytes.
  if (!serial || !BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x))) {
    return OpenSSLError("cannot make a serial number");
  }
  // Valid from an hour ago, so that a clock a little behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 60L * 60 * 24 * 365);
  X509_set_pubkey(x, key);

  // The name belongs to the certificate, so the entries are added in place and it must not be
  // freed.
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Stowbay emulator"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // The name is copied, so a self-signed certificate can take its own subject only after the
  // entries above are in.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The key identifiers are worked out from this context: "hash" from the subject's public key,
  // which must be set by now, and "keyid" from the issuer's certificate.
  X509V3_set_ctx(&context, issuer ? issuer : x, x, nullptr, nullptr, 0);
  for (const Extension& extension : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &context, extension.nid, extension.value.c_str());
    if (!ext) return OpenSSLError("cannot make extension " + extension.value);
    int added = X509_add_ext(x, ext, -1);
    // X509_add_ext stores a copy, so ours is freed whether or not adding worked.
    X509_EXTENSION_free(ext);
    if (!added) return OpenSSLError("cannot add extension " + extension.value);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (!X509_sign(x, issuer_key, EVP_sha256())) return OpenSSLError("cannot sign the certificate");
  return certificate;
}

base::Expected<std::string> ToPEM(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || !PEM_write_bio_X509(bio.get(), certificate)) return OpenSSLError("cannot write PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's memory, so the text is copied before the BIO is freed.
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

base::Expected<TestCertificates> MakeTestCertificates(const std::vector<std::string>& dns_names,
                                                      const std::vector<std::string>& ip_addresses) {
  TestCertificates result;
  result.ca_key = SB_TRY(NewKey());
  result.server_key = SB_TRY(NewKey());

  result.ca_certificate =
      SB_TRY(NewCertificate("Stowbay emulator test CA", result.ca_key.get(), nullptr, result.ca_key.get(),
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                             {NID_subject_key_identifier, "hash"}}));

  std::string names;
  for (const std::string& dns : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  // At least one of the two lists must hold an entry, since front() needs a first element.
  const std::string common_name = dns_names.empty() ? ip_addresses.front() : dns_names.front();
  result.server_certificate =
      SB_TRY(NewCertificate(common_name, result.server_key.get(), result.ca_certificate.get(), result.ca_key.get(),
                            {{NID_basic_constraints, "critical,CA:FALSE"},
                             {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                             {NID_ext_key_usage, "serverAuth"},
                             {NID_subject_alt_name, names},
                             {NID_subject_key_identifier, "hash"},
                             {NID_authority_key_identifier, "keyid:always"}}));
  result.ca_pem = SB_TRY(ToPEM(result.ca_certificate.get()));
  return result;
}

}  // namespace stowbay::emulator
