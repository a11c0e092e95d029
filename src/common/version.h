/*
 * Compile-time build constants: version text, build type and the default account identifier.
 */
#pragma once

namespace talvex::common {
inline constexpr const char* kVersion = "1.0.9";
inline constexpr const char* kBuildType = "local";
inline constexpr const char* kDefaultAccountId = "083f8b06-f039-11ee-9c95-0205857feb80";
}  // namespace talvex::common
