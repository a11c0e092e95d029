#pragma once
// Random texts, digests, ciphers, the session seal and password hashes.
#include <boost/json.hpp>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace talvex::common {

// length characters of 0-9A-Za-z, each class chosen with probability one
// third, drawn from the OS cryptographic source.
std::string RandomString(std::size_t length);
// Uniform integer in [low, high] from the OS cryptographic source.
std::int64_t RandomInt(std::int64_t low, std::int64_t high);
// Hex SHA-256 of the bytes.
std::string GetDigest(std::string_view text);

// AES-CFB128 with a 16-byte random IV in front (no authentication).
Result<std::string> EncryptAES(std::string_view key, std::string_view plain);
Result<std::string> DecryptAES(std::string_view key, std::string_view cipher);
// AES-GCM: nonce (12) + cipher text + tag (16). Key of 16, 24 or 32 bytes.
Result<std::string> SealAES(std::string_view key, std::string_view plain);
Result<std::string> OpenAES(std::string_view key, std::string_view sealed);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet, padding required.
Result<std::string> Base64Decode(std::string_view text);

// The session cookie value: Base64 of the sealed compact JSON, under Key.
Result<std::string> PackSessionToDigest(const boost::json::value& value);
Result<boost::json::value> UnpackSessionFromDigest(std::string_view text);

// argon2id (libsodium). Slow: call from the blocking pool.
std::string HashPassword(std::string_view password);
bool VerifyPassword(std::string_view hash, std::string_view password);
bool IsPasswordHash(std::string_view stored);

// Random UUID version 4 in canonical lower-case form.
std::string NewUuid();
// Parses the canonical form and the other common forms ({...}, urn:uuid:, no hyphens).
bool IsUuid(std::string_view text);

}  // namespace talvex::common
