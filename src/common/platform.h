#pragma once
// Platform-specific facts and calls, behind one small interface.
#include <string>

#include "common/errors.h"

namespace talvex::common {

// The machine's stable identifier: 36-character lower-case UUID form.
Result<std::string> HostId();
// Raises the open-file limit to its hard limit; returns the new soft limit.
long RaiseOpenFileLimit();
// Hands free heap memory back to the operating system where possible.
void ReleaseFreeMemory();
// Owner-only permissions (0600) for files holding secrets.
void RestrictToOwner(const std::string& path);

}  // namespace talvex::common
