#pragma once
// The tunnel listener's certificate and private key.
#include <string>

#include "common/errors.h"
#include "common/options.h"

namespace talvex::tcp {

inline constexpr const char* kTunnelCertFile = "tunnel-cert.pem";
inline constexpr const char* kTunnelKeyFile = "tunnel-key.pem";

struct TlsMaterial {
  std::string certificatePem;  // the chain, leaf first
  std::string privateKeyPem;
};

// The files named by TLSCertificatePath and TLSPrivateKeyPath; when no
// certificate is named, the server's own pair in tunnel-cert.pem and
// tunnel-key.pem, generated (owner-only) when either file is missing.
// Blocking: call it from the blocking pool.
common::Result<TlsMaterial> LoadTlsMaterial(const common::Options& options);

}  // namespace talvex::tcp
