/*
 * Checks the security helpers one at a time: random strings, SHA-256 hex digests, AES in CFB mode
 * with a 16-byte prefix, sealed session texts under the configured Key, Base64, password hashes
 * and UUIDs. Only the session tests depend on shared state: the Key in the global options. UseKey
 * replaces that Key and keeps every other option.
 */
#include "common/security.h"

#include <algorithm>
#include <cctype>

#include "common/json.h"
#include "common/options.h"
#include "test_support.h"

namespace talvex::common {
namespace {

void UseKey(const std::string& key) {
  Options options = *GetOptions();
  options.Key = key;
  SetOptions(options);
}

TEST(RandomStringTest, LengthAlphabetAndClassBalance) {
  EXPECT_EQ(RandomString(0), "");
  std::string sample = RandomString(16);
  EXPECT_EQ(sample.size(), 16u);
  EXPECT_TRUE(std::all_of(sample.begin(), sample.end(), [](unsigned char c) { return std::isalnum(c); }));
  std::string many = RandomString(30000);
  auto digits = std::count_if(many.begin(), many.end(), [](unsigned char c) { return std::isdigit(c); });
  // Each class has probability one third: 10 000 expected, 5 sigma is about 410.
  EXPECT_NEAR(static_cast<double>(digits), 10000.0, 500.0);
  // Two independent draws of 16 characters are expected not to match.
  EXPECT_NE(RandomString(16), RandomString(16));
}

TEST(DigestTest, Sha256Hex) {
  EXPECT_EQ(GetDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AesCfbTest, LengthsAndErrors) {
  std::string key(16, 'k');
  // Ciphertext is a 16-byte prefix followed by the encrypted text. So 15 bytes are too short, and
  // exactly 16 bytes decrypt to an empty string.
  EXPECT_EQ(DecryptAES(key, std::string(15, 'x')).error(), "ciphertext too short");
  auto empty = DecryptAES(key, std::string(16, 'x'));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  // Key sizes other than 16, 24 and 32 bytes are refused with this error text.
  EXPECT_EQ(EncryptAES(std::string(10, 'k'), "x").error(), "crypto/aes: invalid key size 10");
  for (std::size_t size : {16u, 24u, 32u}) {
    std::string k(size, 'q');
    auto cipher = EncryptAES(k, "plain text of some length");
    ASSERT_TRUE(cipher);
    // No padding is added: the 25-byte text gives 16 + 25 = 41 bytes.
    EXPECT_EQ(cipher->size(), 16u + 25u);
    EXPECT_EQ(*DecryptAES(k, *cipher), "plain text of some length");
  }
}

TEST(AesCfbTest, ChangedByteSpoilsItsPositionAndTheNextBlockOnly) {
  std::string key(32, 'k');
  std::string plain(64, 'p');
  auto cipher = EncryptAES(key, plain);
  ASSERT_TRUE(cipher);
  std::string changed = *cipher;
  // Past the 16-byte prefix, ciphertext byte 21 carries plain byte 5, so flipping its low bit
  // flips the same bit of that plain byte.
  changed[16 + 5] ^= 0x01;  // plain byte 5
  auto decrypted = DecryptAES(key, changed);
  ASSERT_TRUE(decrypted);  // no authentication: no error
  EXPECT_EQ((*decrypted)[5], static_cast<char>('p' ^ 0x01));
  // The whole following block, bytes 16 to 31, comes out garbled.
  for (int i = 16; i < 32; ++i) EXPECT_NE((*decrypted)[i], 'p') << i;
  EXPECT_EQ(decrypted->substr(0, 5), plain.substr(0, 5));
  // Bytes before 5 and from 32 on decrypt as before.
  EXPECT_EQ(decrypted->substr(32), plain.substr(32));
}

TEST(SessionSealTest, PackTwiceGivesDifferentTextsThatBothUnpack) {
  UseKey("0123456789abcdef");
  json::value session = json::object{{"Login", "admin"}, {"Address", "10.0.0.5"}};
  auto first = PackSessionToDigest(session);
  auto second = PackSessionToDigest(session);
  ASSERT_TRUE(first && second);
  // Each pack gives a different text, yet both unpack to the same session.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*UnpackSessionFromDigest(*first), session);
  EXPECT_EQ(*UnpackSessionFromDigest(*second), session);
}

TEST(SessionSealTest, ChangedTextOtherKeyAndBadKeysAreRefused) {
  UseKey("0123456789abcdef");
  auto packed = PackSessionToDigest(json::object{{"Login", "admin"}});
  ASSERT_TRUE(packed);
  auto bytes = *Base64Decode(*packed);
  // Flipping one bit in any single byte of the decoded form must make unpacking fail.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    changed[i] ^= 0x40;
    EXPECT_FALSE(UnpackSessionFromDigest(Base64Encode(changed))) << "byte " << i;
  }
  EXPECT_FALSE(UnpackSessionFromDigest("not base64!"));
  UseKey("fedcba9876543210");
  // A text sealed under one key does not open under another.
  EXPECT_FALSE(UnpackSessionFromDigest(*packed));
  UseKey("short-key!");
  // A 10-byte key fails at packing with the AES key-size error.
  EXPECT_EQ(PackSessionToDigest(json::object{}).error(), "crypto/aes: invalid key size 10");
}

TEST(Base64Test, StandardAlphabetWithRequiredPadding) {
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(*Base64Decode("YWI="), "ab");
  EXPECT_EQ(*Base64Decode("YWJj"), "abc");
  EXPECT_EQ(*Base64Decode(""), "");
  // Missing padding, padding in the middle, and the characters - and _ are all refused.
  EXPECT_FALSE(Base64Decode("YWI"));
  EXPECT_FALSE(Base64Decode("YW=I"));
  EXPECT_FALSE(Base64Decode("YW-_"));
}

TEST(PasswordHashTest, VerifiesOnlyTheSamePassword) {
  std::string hash = HashPassword("quirt");
  EXPECT_TRUE(IsPasswordHash(hash));
  EXPECT_FALSE(IsPasswordHash("quirt"));
  EXPECT_TRUE(VerifyPassword(hash, "quirt"));
  EXPECT_FALSE(VerifyPassword(hash, "quirT"));
  EXPECT_FALSE(VerifyPassword("quirt", "quirt"));  // a plain text is not a hash
}

TEST(UuidTest, CanonicalVersionFourAndParsing) {
  std::string id = NewUuid();
  ASSERT_EQ(id.size(), 36u);
  // In the 8-4-4-4-12 layout, position 14 is the version digit.
  EXPECT_EQ(id[14], '4');
  EXPECT_TRUE(IsUuid(id));
  EXPECT_NE(id, NewUuid());
  // Parsing accepts braces, the form without hyphens, and the urn:uuid: prefix.
  EXPECT_TRUE(IsUuid("{083f8b06-f039-11ee-9c95-0205857feb80}"));
  EXPECT_TRUE(IsUuid("083f8b06f03911ee9c950205857feb80"));
  EXPECT_TRUE(IsUuid("urn:uuid:083f8b06-f039-11ee-9c95-0205857feb80"));
  EXPECT_FALSE(IsUuid(""));
  EXPECT_FALSE(IsUuid("hello"));
  // A non-hex digit or a wrong separator is refused.
  EXPECT_FALSE(IsUuid("083f8b06-f039-11ee-9c95-0205857feb8g"));
  EXPECT_FALSE(IsUuid("083f8b06+f039-11ee-9c95-0205857feb80"));
}

}  // namespace
}  // namespace talvex::common
