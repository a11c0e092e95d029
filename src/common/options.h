#pragma once
// The options record, its snapshot, and options.json.
#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/errors.h"
#include "common/log.h"

namespace talvex::common {

struct Options {
  bool Backup = false;
  bool WebHttpEnabled = true;
  std::int64_t WebHttpPort = 1011;
  bool WebHttpsEnabled = true;
  std::int64_t WebHttpsPort = 1013;
  std::string WebHttpsCert;  // PEM text; a self-signed pair is generated when empty
  std::string WebHttpsKey;
  std::string SupportServerUrl = "https://support.talvex.invalid";
  std::int64_t TCPPort = 1012;
  std::string TLSCertificatePath;
  std::string TLSPrivateKeyPath;
  Level TypeLog = Level::Debug;
  std::string Key;
  std::string NameHeaderRemoteIp = "X-Remote-IP";
  std::string StorageDriver = "sqlite";
  std::optional<boost::json::object> StorageConfig;  // nullopt is JSON null
  std::int64_t CommandTimeoutSec = 5;
  std::int64_t RemoteTunnelWaitSec = 60;
  std::string InitialAdminPassword = "quirt";
  std::string RemoteViewerPassword = "vordel";
};

// Defaults with a fresh Key and StorageConfig {"File": "db.sqlite3"}.
Options DefaultOptions();

// Readers take an immutable snapshot; the configuration route swaps in a new one.
std::shared_ptr<const Options> GetOptions();
void SetOptions(Options options);

// The JSON form in options.json key order; empty PEM/path texts are left out.
boost::json::object OptionsToJson(const Options& options);
// Decodes an object into options with the partial-decode rules (a wrong type
// leaves that field, the others apply, the first error is returned).
Status DecodeOptions(const boost::json::value& value, Options& options);

// LoadFile + the level: true on success. Logs "error loading %s: %v".
bool LoadOptions(const std::string& path = "options.json");
// The save cycle's write of the current snapshot.
Status SaveOptions(const std::string& path = "options.json");

// Writes a JSON value as a tab-indented file, atomically, owner-only, with
// numbered copies 0..10 when backup is set. Logs "error saving %s: %v".
Status SaveFile(const std::string& name, const boost::json::value& value, bool backup);
// Reads and parses a JSON file. Logs "error loading %s: %v".
Result<boost::json::value> LoadFile(const std::string& name);

}  // namespace talvex::common
