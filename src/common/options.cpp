/*
 * Holds the process-wide options as an atomically swapped, immutable snapshot and moves it to and
 * from options.json. GetOptions hands out a shared snapshot that stays valid after a later
 * SetOptions replaces it, and writers always publish a whole new record. LoadOptions reads the
 * file through LoadFile, decodes it over the current snapshot with DecodeOptions, publishes the
 * result and then sets the log level. SaveOptions turns the current snapshot into JSON with
 * OptionsToJson and writes it with SaveFile. A file that fails to read, parse or decode is copied
 * aside first, because the next save would overwrite it.
 */
#include "common/options.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "common/files.h"
#include "common/json.h"
#include "common/security.h"
#include "common/time.h"

namespace talvex::common {

namespace {

// Function-local static, so the snapshot exists and holds the defaults from the first call on any
// thread; loads and stores of the shared_ptr are atomic, so a reader never sees a half-replaced
// record.
std::atomic<std::shared_ptr<const Options>>& Current() {
  static std::atomic<std::shared_ptr<const Options>> current{
      std::make_shared<const Options>(DefaultOptions())};
  return current;
}

}  // namespace

Options DefaultOptions() {
  Options options;
  // Sixteen characters give a 16-byte Key, one of the sizes SealAES accepts for the session seal.
  options.Key = RandomString(16);
  options.StorageConfig = json::object{{"File", "db.sqlite3"}};
  return options;
}

std::shared_ptr<const Options> GetOptions() {
  return Current().load();
}

void SetOptions(Options options) {
  Current().store(std::make_shared<const Options>(std::move(options)));
}

json::object OptionsToJson(const Options& o) {
  json::object j;
  j["Backup"] = o.Backup;
  j["WebHttpEnabled"] = o.WebHttpEnabled;
  j["WebHttpPort"] = o.WebHttpPort;
  j["WebHttpsEnabled"] = o.WebHttpsEnabled;
  j["WebHttpsPort"] = o.WebHttpsPort;
  if (!o.WebHttpsCert.empty()) j["WebHttpsCert"] = o.WebHttpsCert;
  if (!o.WebHttpsKey.empty()) j["WebHttpsKey"] = o.WebHttpsKey;
  j["SupportServerUrl"] = o.SupportServerUrl;
  j["TCPPort"] = o.TCPPort;
  if (!o.TLSCertificatePath.empty()) j["TLSCertificatePath"] = o.TLSCertificatePath;
  if (!o.TLSPrivateKeyPath.empty()) j["TLSPrivateKeyPath"] = o.TLSPrivateKeyPath;
  // Written as the level's name so DecodeOptions can read it back through ParseLevel.
  j["TypeLog"] = LevelName(o.TypeLog);
  j["Key"] = o.Key;
  j["NameHeaderRemoteIp"] = o.NameHeaderRemoteIp;
  j["StorageDriver"] = o.StorageDriver;
  // nullopt becomes JSON null, which DecodeOptions turns back into nullopt.
  if (o.StorageConfig) {
    j["StorageConfig"] = SortedKeys(*o.StorageConfig);
  } else {
    j["StorageConfig"] = nullptr;
  }
  j["CommandTimeoutSec"] = o.CommandTimeoutSec;
  j["RemoteTunnelWaitSec"] = o.RemoteTunnelWaitSec;
  j["InitialAdminPassword"] = o.InitialAdminPassword;
  j["RemoteViewerPassword"] = o.RemoteViewerPassword;
  return j;
}

Status DecodeOptions(const json::value& value, Options& o) {
  // A null document changes nothing and counts as success; an absent TypeLog or StorageConfig
  // likewise keeps its current value.
  if (value.is_null()) return {};
  if (!value.is_object()) return Fail(fmt::format("json: cannot unmarshal {} into options", KindName(value)));
  const json::object& object = value.get_object();
  FieldDecoder decoder(object);
  decoder.Bool("Backup", o.Backup)
      .Bool("WebHttpEnabled", o.WebHttpEnabled)
      .Int("WebHttpPort", o.WebHttpPort)
      .Bool("WebHttpsEnabled", o.WebHttpsEnabled)
      .Int("WebHttpsPort", o.WebHttpsPort)
      .Text("WebHttpsCert", o.WebHttpsCert)
      .Text("WebHttpsKey", o.WebHttpsKey)
      .Text("SupportServerUrl", o.SupportServerUrl)
      .Int("TCPPort", o.TCPPort)
      .Text("TLSCertificatePath", o.TLSCertificatePath)
      .Text("TLSPrivateKeyPath", o.TLSPrivateKeyPath)
      .Text("Key", o.Key)
      .Text("NameHeaderRemoteIp", o.NameHeaderRemoteIp)
      .Text("StorageDriver", o.StorageDriver)
      .Int("CommandTimeoutSec", o.CommandTimeoutSec)
      .Int("RemoteTunnelWaitSec", o.RemoteTunnelWaitSec)
      .Text("InitialAdminPassword", o.InitialAdminPassword)
      .Text("RemoteViewerPassword", o.RemoteViewerPassword);
  Status status = decoder.Status();

  if (const json::value* level = FindField(object, "TypeLog"); level && !level->is_null()) {
    std::optional<Level> parsed = level->is_string() ? ParseLevel(level->get_string()) : std::nullopt;
    if (parsed) {
      o.TypeLog = *parsed;
    } else if (status) {
      status =
          Fail(level->is_string() ? fmt::format("not a valid log level: \"{}\"", level->get_string().c_str())
                                  : fmt::format("json: cannot unmarshal {} into field TypeLog of type level",
                                                KindName(*level)));
    }
  }
  // An object merges into the current map; null empties it.
  if (const json::value* config = FindField(object, "StorageConfig")) {
    if (config->is_null()) {
      o.StorageConfig.reset();
    } else if (config->is_object()) {
      // Keys already in the map survive unless the input names them; for example {"File":
      // "db.sqlite3"} merged with {"Mode": "wal"} holds both keys.
      if (!o.StorageConfig) o.StorageConfig = json::object{};
      for (const auto& member : config->get_object()) (*o.StorageConfig)[member.key()] = member.value();
    } else if (status) {
      status = Fail(
          fmt::format("json: cannot unmarshal {} into field StorageConfig of type map", KindName(*config)));
    }
  }
  return status;
}

Result<json::value> LoadFile(const std::string& name) {
  auto content = ReadWholeFile(name);
  if (!content) {
    LogError("error loading {}: {}", name, content.error());
    return Fail(content.error());
  }
  auto parsed = ParseJson(*content);
  if (!parsed) {
    LogError("error loading {}: {}", name, parsed.error());
    return Fail(parsed.error());
  }
  return parsed;
}

namespace {

// A file that exists but does not load is copied aside before the next save
// replaces it, so that a hand-edited configuration is never lost.
void KeepCopyAside(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;
  // FormatDbTime gives UTC "YYYY-MM-DD HH:MM:SS"; the space and colons are replaced so the name
  // suits file systems that reject colons, and the appended Z marks UTC.
  std::string stamp = FormatDbTime(Now());
  std::replace(stamp.begin(), stamp.end(), ' ', 'T');
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  std::string aside = path + ".unreadable-" + stamp + "Z";
  // A failed copy is ignored; overwrite_existing lets a second failure within the same second
  // replace the earlier copy.
  std::filesystem::copy_file(path, aside, std::filesystem::copy_options::overwrite_existing, error);
  if (!error) LogError("{} could not be loaded; a copy is kept as {}", path, aside);
}

}  // namespace

bool LoadOptions(const std::string& path) {
  auto value = LoadFile(path);
  if (!value) {
    KeepCopyAside(path);
    return false;
  }
  // Decoding starts from the current snapshot, so keys missing from the file keep their present
  // values.
  Options options = *GetOptions();
  Status status = DecodeOptions(*value, options);
  SetOptions(options);  // keys that decoded apply even when another did not
  if (!status) {
    LogError("error loading {}: {}", path, status.error());
    KeepCopyAside(path);
    return false;
  }
  // The logger level follows only a fully successful decode.
  SetLevel(options.TypeLog);
  return true;
}

Status SaveFile(const std::string& name, const json::value& value, bool backup) {
  // Owner-only because the file holds the Key and the passwords.
  Status status = AtomicWriteFile(name, SerializeIndented(value), backup, /*ownerOnly=*/true);
  if (!status) LogError("error saving {}: {}", name, status.error());
  return status;
}

Status SaveOptions(const std::string& path) {
  // One snapshot supplies both the JSON and the backup flag, so a concurrent SetOptions cannot mix
  // two versions.
  auto options = GetOptions();
  return SaveFile(path, OptionsToJson(*options), options->Backup);
}

}  // namespace talvex::common
