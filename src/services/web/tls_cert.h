#pragma once
// Self-signed key material for a listener that has none configured.
#include <string>

#include "common/errors.h"

namespace talvex::web {

struct PemPair {
  std::string certificate;
  std::string privateKey;  // PKCS#8
};

// A fresh EC key on the named curve ("P-256", "P-384") and a self-signed
// certificate for it (SHA-256 or SHA-384, ten years, CN and SANs for
// localhost and the loopback addresses). Slow enough for the blocking pool.
common::Result<PemPair> GenerateSelfSigned(const std::string& curve, const std::string& commonName);

}  // namespace talvex::web
