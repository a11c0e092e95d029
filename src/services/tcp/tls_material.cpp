/*
 * Supplies the tunnel listener's certificate and key. It uses the configured files when a
 * certificate path is set. Otherwise it reuses the server's own pair, or generates one and writes
 * both files under a mutex.
 */
#include "services/tcp/tls_material.h"

#include <filesystem>
#include <mutex>

#include "common/files.h"
#include "services/web/tls_cert.h"

namespace talvex::tcp {

namespace {

// Both files or neither: the pair is generated once and then reused.
std::mutex generateMutex;

// The key is not read when the certificate fails; the first error is returned.
common::Result<TlsMaterial> ReadPair(const std::string& certificatePath, const std::string& keyPath) {
  auto cert = common::ReadWholeFile(certificatePath);
  if (!cert) return common::Fail(cert.error());
  auto key = common::ReadWholeFile(keyPath);
  if (!key) return common::Fail(key.error());
  return TlsMaterial{std::move(*cert), std::move(*key)};
}

}  // namespace

common::Result<TlsMaterial> LoadTlsMaterial(const common::Options& options) {
  if (!options.TLSCertificatePath.empty())
    return ReadPair(options.TLSCertificatePath, options.TLSPrivateKeyPath);

  // Serializes check and generation, so overlapping loads never both generate a pair.
  std::lock_guard lock(generateMutex);
  std::error_code ignored;
  // Both files must exist; with only one, a new pair replaces both.
  if (std::filesystem::exists(kTunnelCertFile, ignored) && std::filesystem::exists(kTunnelKeyFile, ignored))
    return ReadPair(kTunnelCertFile, kTunnelKeyFile);
  auto pair = web::GenerateSelfSigned("P-384", "talvex tunnel");
  if (!pair) return common::Fail(pair.error());
  // The key first: a certificate file never exists without its key.
  if (auto status = common::AtomicWriteFile(kTunnelKeyFile, pair->privateKey, false, true); !status)
    return common::Fail(status.error());
  if (auto status = common::AtomicWriteFile(kTunnelCertFile, pair->certificate, false, true); !status)
    return common::Fail(status.error());
  return TlsMaterial{std::move(pair->certificate), std::move(pair->privateKey)};
}

}  // namespace talvex::tcp
