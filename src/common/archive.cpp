/*
 * Keeps named JSON documents in a process-wide map and stores them together as one
 * password-protected zip file. SaveInternalFile and LoadInternalFile put and fetch documents in
 * memory only. SaveInternals serializes every document into an entry, builds the zip in memory
 * with AES-256 entries, replaces its first two bytes with "TX" and writes the file atomically.
 * LoadInternals reads the file back, ReadArchive restores "PK" and decrypts each entry, and the
 * parsed documents are merged into the map. The functions that touch the map hold ArchiveMutex,
 * and a file that cannot be read fully is renamed aside rather than overwritten.
 */
#include "common/archive.h"

#include <zip.h>

#include <filesystem>
#include <memory>

#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/options.h"
#include "common/time.h"

namespace talvex::common {

namespace {

// A function-local static, so it exists on first use. Callers lock ArchiveMutex around every
// access.
std::map<std::string, json::value>& Documents() {
  static std::map<std::string, json::value> documents;
  return documents;
}

// "groups.json" -> "groups": the part from the last point after the last slash goes.
std::string BareName(const std::string& name) {
  std::size_t slash = name.find_last_of("/\\");
  std::size_t dot = name.find_last_of('.');
  // Only a dot after the last separator counts. "a/b.json" becomes "a/b", while "v1.2/groups"
  // stays unchanged.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
  return name.substr(0, dot);
}

std::string ZipErrorText(zip_error_t* error) {
  return zip_error_strerror(error);
}

// Moves an archive that cannot be read out of the way, so that the next save
// does not destroy data that a correct Key could still open.
void KeepAside(const std::string& path) {
  // In the time text, spaces become 'T' and colons become '-', so the suffix has neither. If the
  // rename fails, the file stays where it is and only the error is logged.
  std::string now = FormatDbTime(Now());
  for (char& c : now) {
    if (c == ' ') c = 'T';
    if (c == ':') c = '-';
  }
  std::string aside = path + ".unreadable-" + now + "Z";
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  if (error) {
    LogError("storage {} cannot be read and cannot be kept aside: {}", path, error.message());
  } else {
    LogError("storage {} cannot be read; kept as {}", path, aside);
  }
}

}  // namespace

std::mutex& ArchiveMutex() {
  static std::mutex mutex;
  return mutex;
}

// Saving and loading must derive the same password. With a different Key the entries fail to
// decrypt, and LoadInternals moves the file aside.
std::string ArchivePassword(const std::string& key) {
  return "<" + key + ">";
}

Result<std::string> BuildArchive(const std::map<std::string, std::string>& entries,
                                 const std::string& password) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty buffer source that the archive writes into. zip_source_keep adds a reference so the
  // source survives zip_close and its bytes can be read afterwards.
  zip_source_t* output = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!output) {
    std::string text = ZipErrorText(&error);
    zip_error_fini(&error);
    return Fail(text);
  }
  zip_source_keep(output);
  zip_t* archive = zip_open_from_source(output, ZIP_TRUNCATE, &error);
  if (!archive) {
    std::string text = ZipErrorText(&error);
    zip_error_fini(&error);
    zip_source_free(output);
    return Fail(text);
  }
  for (const auto& [name, data] : entries) {
    // The entry data stays alive in `entries` until zip_close.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_int64_t index =
        source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    // A failing entry is logged and skipped; the others are still written.
    if (index < 0) {
      if (source) zip_source_free(source);
      LogError("saving {}: {}", BareName(name), zip_strerror(archive));
      continue;
    }
    auto entry = static_cast<zip_uint64_t>(index);
    // If compression or encryption cannot be set, the entry is deleted. The archive is then
    // written without it.
    if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_encryption(archive, entry, ZIP_EM_AES_256, password.c_str()) != 0) {
      LogError("saving {}: {}", BareName(name), zip_strerror(archive));
      zip_delete(archive, entry);
    }
  }
  if (zip_close(archive) != 0) {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(output);
    return Fail(text);
  }
  std::string bytes;
  // Seeks to the end for the size, rewinds and reads everything. If the source cannot be opened,
  // the result is empty, which SaveInternals rejects.
  if (zip_source_open(output) == 0) {
    zip_source_seek(output, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(output);
    zip_source_seek(output, 0, SEEK_SET);
    if (size > 0) {
      bytes.resize(static_cast<std::size_t>(size));
      zip_int64_t read = zip_source_read(output, bytes.data(), bytes.size());
      bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    }
    zip_source_close(output);
  }
  zip_source_free(output);
  return bytes;
}

// bytes is taken by value because its first two bytes are restored to the zip signature "PK",
// undoing SaveInternals' "TX". The buffer source does not own bytes.data(), so the archive is
// discarded before bytes goes out of scope. ZIP_CHECKCONS also checks the archive's consistency on
// open.
Result<ArchiveContent> ReadArchive(std::string bytes, const std::string& password) {
  if (bytes.size() < 2) return Fail("not a zip archive");
  bytes[0] = 'P';
  bytes[1] = 'K';
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!archive) {
    std::string text = ZipErrorText(&error);
    zip_error_fini(&error);
    if (source) zip_source_free(source);
    return Fail(text);
  }
  zip_set_default_password(archive, password.c_str());
  ArchiveContent content;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive, index, 0);
    std::string entryName = name ? name : "";
    zip_file_t* file = zip_fopen_index_encrypted(archive, index, 0, password.c_str());
    if (!file) {
      LogWarning("reading {}: {}", entryName, zip_strerror(archive));
      content.unreadable.push_back(entryName);
      continue;
    }
    std::string data;
    char buffer[65536];
    zip_int64_t got;
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
      data.append(buffer, static_cast<std::size_t>(got));
    // Authentication and CRC are checked only at the end of an entry.
    bool failed = got < 0;
    std::string reason = failed ? zip_file_strerror(file) : "";
    // An error from zip_fclose is reported only if reading had not already failed, so the first
    // reason is the one logged.
    int closed = zip_fclose(file);
    if (!failed && closed != 0) {
      failed = true;
      zip_error_t closeError;
      zip_error_init_with_code(&closeError, closed);
      reason = ZipErrorText(&closeError);
      zip_error_fini(&closeError);
    }
    if (failed) {
      LogWarning("reading {}: {}", entryName, reason);
      content.unreadable.push_back(entryName);
      continue;
    }
    // Only fully read entries are kept; names of the rest go to `unreadable`.
    content.entries[entryName] = std::move(data);
  }
  zip_discard(archive);
  return content;
}

// A missing file leaves the map unchanged. Documents with other names are never cleared, so a load
// merges into what is already there. Entries that fail to parse, or parse to null, are skipped
// without a message. When some entries are unreadable, the readable ones are still loaded and the
// file is then moved aside.
void LoadInternals(const std::string& path) {
  std::lock_guard lock(ArchiveMutex());
  auto content = ReadWholeFile(path);
  if (!content) {
    LogWarning("storage not found");
    return;
  }
  auto archive = ReadArchive(std::move(*content), ArchivePassword(GetOptions()->Key));
  if (!archive) {
    LogWarning("storage: {}", archive.error());
    KeepAside(path);
    return;
  }
  bool damaged = !archive->unreadable.empty();
  for (auto& [name, data] : archive->entries) {
    auto value = ParseJson(data);
    if (value && !value->is_null()) Documents()[name] = std::move(*value);
  }
  if (damaged) KeepAside(path);
}

std::optional<json::value> LoadInternalFile(const std::string& name) {
  std::lock_guard lock(ArchiveMutex());
  auto it = Documents().find(name);
  if (it == Documents().end()) {
    LogWarning("{} data not found", BareName(name));
    return std::nullopt;
  }
  // A copy of the stored document is returned, so the caller's changes do not reach the map.
  return it->second;
}

void SaveInternalFile(const std::string& name, json::value value) {
  std::lock_guard lock(ArchiveMutex());
  Documents()[name] = std::move(value);
}

void SaveInternals(const std::string& path) {
  std::lock_guard lock(ArchiveMutex());
  std::map<std::string, std::string> entries;
  // The lock is held through serializing, building and writing. Other archive calls wait until the
  // file has been written.
  for (const auto& [name, document] : Documents()) entries[name] = Serialize(document);
  auto bytes = BuildArchive(entries, ArchivePassword(GetOptions()->Key));
  if (!bytes) {
    LogError("closing storage: {}", bytes.error());
    return;
  }
  if (bytes->size() < 2) {
    LogError("unexpected saving error");
    return;
  }
  (*bytes)[0] = 'T';
  (*bytes)[1] = 'X';
  // ownerOnly limits the written file to its owner. On failure only a log line is produced.
  if (auto status = AtomicWriteFile(path, *bytes, false, /*ownerOnly=*/true); !status) {
    LogError("saving storage: {}", status.error());
  }
}

void ResetInternals() {
  std::lock_guard lock(ArchiveMutex());
  Documents().clear();
}

}  // namespace talvex::common
