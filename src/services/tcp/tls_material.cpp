#include "services/tcp/tls_material.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "common/files.h"

namespace talvex::tcp {

namespace {

constexpr long kValiditySeconds = 10L * 366 * 24 * 3600;  // ten years
constexpr long kBackdateSeconds = 3600;                   // tolerate clocks a little behind

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Big = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

std::string OpenSslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size > 0 ? size : 0));
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  Ext extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// Both files or neither: the pair is generated once and then reused.
std::mutex generateMutex;

}  // namespace

common::Result<TlsMaterial> GenerateSelfSigned(const std::string& commonName) {
  PKey key(EVP_EC_gen("P-384"));
  if (!key) return common::Fail(OpenSslError("generate key"));

  Cert cert(X509_new());
  Big serial(BN_new());
  if (!cert || !serial) return common::Fail(OpenSslError("allocate certificate"));
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) ||
      X509_set_pubkey(cert.get(), key.get()) != 1)
    return common::Fail(OpenSslError("build certificate"));

  Name name(X509_NAME_new());
  auto cn = reinterpret_cast<const unsigned char*>(commonName.c_str());
  auto org = reinterpret_cast<const unsigned char*>("Talvex");
  if (!name || X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8, org, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, cn, -1, -1, 0) != 1 ||
      X509_set_subject_name(cert.get(), name.get()) != 1 || X509_set_issuer_name(cert.get(), name.get()) != 1)
    return common::Fail(OpenSslError("certificate name"));

  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash"))
    return common::Fail(OpenSslError("certificate extensions"));

  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return common::Fail(OpenSslError("sign certificate"));

  Bio certBio(BIO_new(BIO_s_mem()));
  Bio keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return common::Fail(OpenSslError("write PEM"));
  return TlsMaterial{BioText(certBio.get()), BioText(keyBio.get())};
}

common::Result<TlsMaterial> LoadTlsMaterial(const common::Options& options) {
  if (!options.TLSCertificatePath.empty()) {
    auto cert = common::ReadWholeFile(options.TLSCertificatePath);
    if (!cert) return common::Fail(cert.error());
    auto key = common::ReadWholeFile(options.TLSPrivateKeyPath);
    if (!key) return common::Fail(key.error());
    return TlsMaterial{std::move(*cert), std::move(*key)};
  }

  std::lock_guard lock(generateMutex);
  std::error_code ignored;
  if (std::filesystem::exists(kTunnelCertFile, ignored) && std::filesystem::exists(kTunnelKeyFile, ignored)) {
    auto cert = common::ReadWholeFile(kTunnelCertFile);
    if (!cert) return common::Fail(cert.error());
    auto key = common::ReadWholeFile(kTunnelKeyFile);
    if (!key) return common::Fail(key.error());
    return TlsMaterial{std::move(*cert), std::move(*key)};
  }
  auto pair = GenerateSelfSigned("talvex tunnel");
  if (!pair) return pair;
  // The key first: a certificate file never exists without its key.
  if (auto status = common::AtomicWriteFile(kTunnelKeyFile, pair->privateKeyPem, false, true); !status)
    return common::Fail(status.error());
  if (auto status = common::AtomicWriteFile(kTunnelCertFile, pair->certificatePem, false, true); !status)
    return common::Fail(status.error());
  return pair;
}

}  // namespace talvex::tcp
