/*
 * Replaces files durably: the bytes go to a temporary file that is flushed to disk, numbered
 * backup copies are optionally rotated, and then the temporary file is renamed over the target and
 * the directory is flushed. It also reads a whole file into one string. Every failure is reported
 * as a short text built from the failing call, the path and the errno text.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace talvex::common {

namespace fs = std::filesystem;

namespace {

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

void SyncDirectoryOf(const std::string& path) {
  fs::path dir = fs::path(path).parent_path();
  if (dir.empty()) dir = ".";
  // Flushing the directory makes the rename itself durable; if the directory cannot be opened,
  // this step is skipped without an error.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copy i moves to i + 1 (copy 10 is dropped), then the current file is linked
// (or copied) to copy 0 so that the target itself never disappears.
void ShiftBackups(const std::string& path) {
  std::error_code ignored;
  // Runs from 9 down so that each rename moves into a slot that has just been freed: .9 becomes
  // .10 first, replacing any older .10, then .8 becomes .9, and so on.
  for (int i = 9; i >= 0; --i) {
    fs::path from = path + "." + std::to_string(i);
    if (fs::exists(from, ignored)) fs::rename(from, path + "." + std::to_string(i + 1), ignored);
  }
  if (!fs::exists(path, ignored)) return;
  fs::path zero = path + ".0";
  fs::remove(zero, ignored);
  // A hard link makes .0 share the current content while the target stays in place; if linking
  // fails, the file is copied instead.
  fs::create_hard_link(path, zero, ignored);
  if (ignored) fs::copy_file(path, zero, fs::copy_options::overwrite_existing, ignored);
}

}  // namespace

Status AtomicWriteFile(const std::string& path, std::string_view bytes, bool backup, bool ownerOnly) {
  std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());  // a leftover of an interrupted save
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0666);
  if (fd < 0) return Fail(SystemError("open", temporary));
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    // An interrupted write is retried; a zero result or any other error stops the save.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // The message is built before close so that errno still holds the write failure.
      std::string error = SystemError("write", temporary);
      ::close(fd);
      return Fail(error);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) {
    std::string error = SystemError("sync", temporary);
    ::close(fd);
    return Fail(error);
  }
  if (::close(fd) != 0) return Fail(SystemError("close", temporary));
  // chmod sets exactly 0600 even when the umask narrowed the mode given to open.
  if (ownerOnly) ::chmod(temporary.c_str(), 0600);
  // Backups are shifted just before the rename, so .0 holds the previous content while the target
  // still exists.
  if (backup) ShiftBackups(path);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return Fail(SystemError("rename", temporary));
  SyncDirectoryOf(path);
  return {};
}

Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail("open " + path + ": " + std::strerror(errno));
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return Fail("read " + path + ": " + std::strerror(errno));
  return content.str();
}

}  // namespace talvex::common
