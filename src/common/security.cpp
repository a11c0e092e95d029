/*
 * Provides the cryptographic helpers on OpenSSL and libsodium: random numbers and texts, SHA-256
 * hex digests, AES in CFB and GCM modes, Base64, the sealed session cookie, argon2id password
 * hashes and version-4 UUIDs. Random values come from RAND_bytes, either directly or through
 * RandomWord and the unbiased UniformBelow. The session functions chain Serialize, SealAES and
 * Base64Encode one way and Base64Decode, OpenAES and ParseJson the other, keyed by the Key of the
 * current options snapshot. Cipher failures come back as Result errors, while a failing random
 * source or libsodium raises std::runtime_error.
 */
#include "common/security.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>

#include "common/json.h"
#include "common/options.h"

namespace talvex::common {

namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";

std::uint64_t RandomWord() {
  std::uint64_t word = 0;
  // A failing random source throws instead of returning a predictable word.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&word), sizeof word) != 1) {
    throw std::runtime_error("random source failed");
  }
  return word;
}

// Uniform in [0, bound) without modulo bias.
std::uint64_t UniformBelow(std::uint64_t bound) {
  // limit is the largest multiple of bound not above UINT64_MAX; words at or above it are redrawn
  // so every remainder is equally likely. For bound 10, UINT64_MAX % 10 is 5, so limit is
  // 18446744073709551610 and only the top six words are redrawn.
  std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    std::uint64_t word = RandomWord();
    if (word < limit) return word % bound;
  }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Key length picks the AES variant; nullptr tells callers to report KeySizeError.
const EVP_CIPHER* CfbCipher(std::size_t keySize) {
  switch (keySize) {
    case 16:
      return EVP_aes_128_cfb128();
    case 24:
      return EVP_aes_192_cfb128();
    case 32:
      return EVP_aes_256_cfb128();
    default:
      return nullptr;
  }
}

const EVP_CIPHER* GcmCipher(std::size_t keySize) {
  switch (keySize) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return nullptr;
  }
}

std::string KeySizeError(std::size_t size) {
  return fmt::format("crypto/aes: invalid key size {}", size);
}

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* Bytes(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

Result<std::string> Cfb(std::string_view key, std::string_view iv, std::string_view input, bool encrypt) {
  const EVP_CIPHER* cipher = CfbCipher(key.size());
  if (!cipher) return Fail(KeySizeError(key.size()));
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // CFB needs no padding, so the output is exactly as long as the input and one update fills it;
  // the update is skipped for empty input.
  std::string output(input.size(), '\0');
  int length = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Bytes(key), Bytes(iv), encrypt ? 1 : 0) != 1 ||
      (!input.empty() && EVP_CipherUpdate(ctx.get(), Bytes(output), &length, Bytes(input),
                                          static_cast<int>(input.size())) != 1)) {
    return Fail("cipher failure");
  }
  return output;
}

void EnsureSodium() {
  // Static initialisation runs sodium_init once, thread-safely; a negative result makes every
  // later call throw as well.
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium cannot be initialised");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::int64_t RandomInt(std::int64_t low, std::int64_t high) {
  // Inclusive range: RandomInt(1, 6) gives span 6 and results 1 to 6.
  auto span = static_cast<std::uint64_t>(high - low) + 1;
  return low + static_cast<std::int64_t>(UniformBelow(span));
}

std::string RandomString(std::size_t length) {
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Draw 0 picks a lower-case letter, 1 a digit and 2 an upper-case letter, then a second draw
    // picks within that class, so any one digit has probability 1/30.
    switch (UniformBelow(3)) {
      case 1:
        text += kDigits[UniformBelow(kDigits.size())];
        break;
      case 2:
        text += kUpper[UniformBelow(kUpper.size())];
        break;
      default:
        text += kLower[UniformBelow(kLower.size())];
        break;
    }
  }
  return text;
}

std::string GetDigest(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(size * 2);
  // SHA-256 yields 32 bytes, so the result is 64 lower-case hex characters.
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<std::string> EncryptAES(std::string_view key, std::string_view plain) {
  // The key size is checked before an IV is drawn; the result is 16 IV bytes followed by cipher
  // text as long as the plain text.
  if (!CfbCipher(key.size())) return Fail(KeySizeError(key.size()));
  std::string iv(16, '\0');
  if (RAND_bytes(Bytes(iv), 16) != 1) return Fail("random source failed");
  auto body = Cfb(key, iv, plain, true);
  if (!body) return body;
  return iv + *body;
}

Result<std::string> DecryptAES(std::string_view key, std::string_view cipher) {
  if (!CfbCipher(key.size())) return Fail(KeySizeError(key.size()));
  if (cipher.size() < 16) return Fail("ciphertext too short");
  // The first 16 bytes are the IV; exactly 16 bytes decrypt to an empty text.
  return Cfb(key, cipher.substr(0, 16), cipher.substr(16), false);
}

Result<std::string> SealAES(std::string_view key, std::string_view plain) {
  const EVP_CIPHER* cipher = GcmCipher(key.size());
  if (!cipher) return Fail(KeySizeError(key.size()));
  std::string nonce(12, '\0');
  if (RAND_bytes(Bytes(nonce), 12) != 1) return Fail("random source failed");
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string body(plain.size(), '\0');
  std::string tag(16, '\0');
  int length = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, Bytes(key), Bytes(nonce)) != 1 ||
      (!plain.empty() && EVP_EncryptUpdate(ctx.get(), Bytes(body), &length, Bytes(plain),
                                           static_cast<int>(plain.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), nullptr, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) != 1) {
    return Fail("cipher failure");
  }
  // For a 10-byte plain text the result is 12 + 10 + 16 = 38 bytes.
  return nonce + body + tag;
}

Result<std::string> OpenAES(std::string_view key, std::string_view sealed) {
  const EVP_CIPHER* cipher = GcmCipher(key.size());
  if (!cipher) return Fail(KeySizeError(key.size()));
  // 28 is the nonce plus the tag, the length of a sealed empty text.
  if (sealed.size() < 28) return Fail("ciphertext too short");
  std::string_view nonce = sealed.substr(0, 12);
  std::string_view body = sealed.substr(12, sealed.size() - 28);
  std::string tag(sealed.substr(sealed.size() - 16));
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(body.size(), '\0');
  int length = 0;
  // The tag must be set before DecryptFinal, which compares it; any failure on this path,
  // including a wrong key of a valid size, is reported as an authentication failure.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, Bytes(key), Bytes(nonce)) != 1 ||
      (!body.empty() && EVP_DecryptUpdate(ctx.get(), Bytes(plain), &length, Bytes(body),
                                          static_cast<int>(body.size())) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), nullptr, &length) != 1) {
    return Fail("message authentication failed");
  }
  return plain;
}

std::string Base64Encode(std::string_view bytes) {
  // Four characters per started group of three bytes: 5 bytes give 8 characters.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  int length = EVP_EncodeBlock(Bytes(text), Bytes(bytes), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("illegal base64 data: bad length");
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // '=' is allowed only in the last position, or second to last when the last is also '=';
    // "QQ=A" is rejected at byte 2.
    bool padding = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '=');
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || padding)) {
      return Fail(fmt::format("illegal base64 data at input byte {}", i));
    }
  }
  std::string bytes(3 * (text.size() / 4), '\0');
  int length = EVP_DecodeBlock(Bytes(bytes), Bytes(text), static_cast<int>(text.size()));
  if (length < 0) return Fail("illegal base64 data");
  std::size_t pad = 0;
  // EVP_DecodeBlock counts padding as zero bytes, so they are removed: "QQ==" decodes to 3 bytes
  // less 2, leaving one.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  bytes.resize(static_cast<std::size_t>(length) - pad);
  return bytes;
}

Result<std::string> PackSessionToDigest(const boost::json::value& value) {
  // The current Key must be 16, 24 or 32 bytes; a cookie sealed under a different Key later fails
  // to open with an authentication error.
  auto sealed = SealAES(GetOptions()->Key, Serialize(value));
  if (!sealed) return Fail(sealed.error());
  return Base64Encode(*sealed);
}

Result<boost::json::value> UnpackSessionFromDigest(std::string_view text) {
  auto sealed = Base64Decode(text);
  if (!sealed) return Fail(sealed.error());
  auto plain = OpenAES(GetOptions()->Key, *sealed);
  if (!plain) return Fail(plain.error());
  return ParseJson(*plain);
}

std::string HashPassword(std::string_view password) {
  EnsureSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  // crypto_pwhash_str writes a NUL-terminated string into the buffer, which becomes the returned
  // text.
  return hash;
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  EnsureSodium();
  // Values without the argon2id prefix are rejected before libsodium is called; the copy supplies
  // the NUL terminator a string_view lacks.
  if (!IsPasswordHash(hash)) return false;
  std::string stored(hash);
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

bool IsPasswordHash(std::string_view stored) {
  return stored.starts_with("$argon2id$");
}

std::string NewUuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("random source failed");
  // Version nibble 4 goes into byte 6 and variant bits 10 into byte 8; hyphens before bytes 4, 6,
  // 8 and 10 give the 8-4-4-4-12 groups.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

bool IsUuid(std::string_view text) {
  // The prefix and the braces are stripped only at their exact lengths (9 + 36 and 2 + 36), and
  // the urn prefix must be all lower or all upper case.
  if (text.size() == 45 && (text.starts_with("urn:uuid:") || text.starts_with("URN:UUID:")))
    text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 32) {
    for (char c : text) {
      if (HexValue(c) < 0) return false;
    }
    return true;
  }
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : HexValue(text[i]) < 0) return false;
  }
  return true;
}

}  // namespace talvex::common
