#include "services/web/tls_cert.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace talvex::web {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string{};
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

common::Result<PemPair> GenerateSelfSigned(const std::string& curve, const std::string& commonName) {
  PkeyPtr key(EVP_EC_gen(curve.c_str()));
  if (!key) return common::Fail("generating key: " + curve);
  X509Ptr cert(X509_new());
  if (!cert) return common::Fail("generating certificate");

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return common::Fail("random source failed");
  serial[0] &= 0x7f;  // a positive serial number
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  bool ok = X509_set_version(cert.get(), 2) == 1 && bn &&
            BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) != nullptr;
  ok = ok && X509_set_pubkey(cert.get(), key.get()) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1;
  ok = ok && X509_set_issuer_name(cert.get(), name) == 1;
  ok = ok && AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  ok = ok && AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
  ok = ok && AddExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  ok = ok && AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  const EVP_MD* digest = curve == "P-384" ? EVP_sha384() : EVP_sha256();
  ok = ok && X509_sign(cert.get(), key.get(), digest) > 0;
  if (!ok) return common::Fail("generating certificate");

  BioPtr certBio(BIO_new(BIO_s_mem()));
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return common::Fail("writing PEM");
  }
  return PemPair{BioText(certBio.get()), BioText(keyBio.get())};
}

}  // namespace talvex::web
