#pragma once
// The internal archive: the registries' JSON documents inside the encrypted
// ZIP file storage.dat ("TX" instead of "PK" as its first two bytes).
#include <boost/json.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"

namespace talvex::common {

inline constexpr const char* kArchiveFile = "storage.dat";

// Reads storage.dat into the document map (start-up, after the options).
void LoadInternals(const std::string& path = kArchiveFile);
// The document, or nullopt with the warning "%s data not found".
std::optional<boost::json::value> LoadInternalFile(const std::string& name);
// Replaces the document with a snapshot of the value.
void SaveInternalFile(const std::string& name, boost::json::value value);
// Writes every document to storage.dat (atomically, owner-only).
void SaveInternals(const std::string& path = kArchiveFile);

// The archive password for a Key: one fixed character on each side.
std::string ArchivePassword(const std::string& key);
// In-memory form, for tests and tools: build and read archive bytes.
Result<std::string> BuildArchive(const std::map<std::string, std::string>& entries,
                                 const std::string& password);
struct ArchiveContent {
  std::map<std::string, std::string> entries;  // name -> JSON text
  std::vector<std::string> unreadable;         // entries that failed (wrong password, damage)
};
Result<ArchiveContent> ReadArchive(std::string bytes, const std::string& password);

// Forgets every document (tests).
void ResetInternals();

// The lock of the document map; RandomString serialises on it as well.
std::mutex& ArchiveMutex();

}  // namespace talvex::common
