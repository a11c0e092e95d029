#pragma once
// Durable, atomic file replacement.
#include <string>
#include <string_view>

#include "common/errors.h"

namespace talvex::common {

// Writes a temporary file ("<path>.tmp"), flushes it, optionally shifts
// numbered copies "<path>.0".."<path>.10" and links the current file to copy
// 0, renames the temporary file over the target and flushes the directory.
// The target is never missing or truncated. ownerOnly gives mode 0600.
Status AtomicWriteFile(const std::string& path, std::string_view bytes, bool backup, bool ownerOnly);
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace talvex::common
