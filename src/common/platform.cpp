/*
 * Answers a few platform questions: the machine's identifier, the open-file limit, returning free
 * heap memory and owner-only file permissions, each with a Windows and a POSIX branch.
 */
#include "common/platform.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace talvex::common {

namespace {

#ifndef _WIN32
// machine-id is 32 hex digits; the identifier is written in UUID form.
std::optional<std::string> ReadMachineId(const char* path) {
  std::ifstream file(path);
  std::string id;
  if (!file || !std::getline(file, id)) return std::nullopt;
  // Only the first line is read; all whitespace is dropped and letters lowered before the
  // 32-hex-digit check, then hyphens split the digits 8-4-4-4-12.
  id.erase(std::remove_if(id.begin(), id.end(), [](unsigned char c) { return std::isspace(c); }), id.end());
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
  if (id.size() != 32 || !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return std::nullopt;
  return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
         id.substr(20);
}
#endif

}  // namespace

Result<std::string> HostId() {
#ifdef _WIN32
  char value[256];
  DWORD size = sizeof value;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", RRF_RT_REG_SZ,
                   nullptr, value, &size) != ERROR_SUCCESS)
    return Fail("MachineGuid cannot be read");
  std::string id(value);
  // The registry value is already hyphenated, so only its 36-character length is checked before it
  // is lowered.
  if (id.size() != 36) return Fail("HostID incorrect: \"" + id + "\"\n");
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
  return id;
#else
  // The systemd file is tried first and the D-Bus copy second; a missing or malformed file falls
  // through to the next.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto id = ReadMachineId(path)) return *id;
  }
  return Fail("machine-id cannot be read");
#endif
}

long RaiseOpenFileLimit() {
#ifdef _WIN32
  return 0;
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back so a rejected setrlimit reports the unchanged soft limit; 0 means the limit could
    // not be read.
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<long>(limit.rlim_cur);
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void RestrictToOwner(const std::string& path) {
#ifndef _WIN32
  ::chmod(path.c_str(), 0600);
#else
  (void)path;
#endif
}

}  // namespace talvex::common
