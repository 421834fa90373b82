/*
 * Gives tests a real loopback server, certificates for it and control over environment variables.
 * TestPKI makes a self-signed CA first and then a server certificate signed with the CA's key, and
 * keeps both until it is destroyed. ServerRunner binds before it starts its thread, so the port is
 * known once the constructor returns. ScopedEnv puts the earlier state of a variable back at the
 * end of its scope. Failed key, certificate or bind steps throw std::runtime_error.
 */
#include "kit/rest/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <chrono>

namespace stowbay::kit::rest::testing {
namespace {

// The caller owns the key and must release it with EVP_PKEY_free.
EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("EC key generation failed");
  return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // OpenSSL works out the values "hash" and "keyid" from the certificates in this context, so the
  // subject needs its public key before this call.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) throw std::runtime_error("bad certificate extension");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

X509* NewCertificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key) {
  X509* certificate = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the version that has extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  // Starting an hour in the past tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                             -1, 0);
  // Without an issuer the certificate names itself as issuer and is signed with its own key.
  X509* signer = issuer != nullptr ? issuer : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(signer));
  if (issuer == nullptr) {
    AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The "keyid" of a server certificate is taken from this identifier, so the CA must carry it
    // before it signs one.
    AddExtension(certificate, signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate, signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(certificate, signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(certificate, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    throw std::runtime_error("certificate signing failed");
  }
  return certificate;
}

}  // namespace

TestPKI::TestPKI() {
  ca_key = NewKey();
  ca_certificate = NewCertificate(ca_key, "Stowbay Test CA", 1, nullptr, nullptr);
  server_key = NewKey();
  server_certificate = NewCertificate(server_key, "127.0.0.1", 2, ca_certificate, ca_key);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, ca_certificate);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // `data` points into memory that the BIO owns, so the text is copied before BIO_free.
  ca_pem.assign(data, static_cast<size_t>(length));
  BIO_free(bio);
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(ca_certificate));
  ca_hash_name = hash;
}

TestPKI::~TestPKI() {
  X509_free(server_certificate);
  EVP_PKEY_free(server_key);
  X509_free(ca_certificate);
  EVP_PKEY_free(ca_key);
}

ServerRunner::ServerRunner(httplib::Server& server) : server_(server) {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The constructor returns only once the server reports that it is running, so a test can connect
  // at once.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServerRunner::~ServerRunner() {
  // stop() makes listen_after_bind return; without it the join would wait forever.
  server_.stop();
  thread_.join();
}

// Only the pointer to the name is kept, so the name must outlive the object; a string literal
// does.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
}

ScopedEnv::~ScopedEnv() {
  // An empty `old_` means the variable was not set before, which differs from being set to "".
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

int UnusedPort() {
  // Bound but never listening, then closed: connections to it are refused.
  int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system pick a free one; getsockname then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket_fd);
  return ntohs(address.sin_port);
}

std::string WriteTempFile(const std::string& name, const std::string& text) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sb-rest-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable string.
  std::filesystem::path directory = mkdtemp(pattern.data());
  std::filesystem::path path = directory / name;
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

}  // namespace stowbay::kit::rest::testing
