/*
 * Tests the storage archive. Documents handed to SaveInternalFile are collected in memory, written
 * together by SaveInternals into storage.dat, and read back by LoadInternals so that
 * LoadInternalFile can return them. Each test runs in its own temporary directory with the archive
 * state reset and default options, so the relative name storage.dat always points into that
 * directory. The cases cover a multi-megabyte round trip, a document saved twice, a missing
 * document, a plain zip, a wrong key, damaged files, an absent file, and a check with the external
 * 7zz tool that the written file is a standard encrypted zip.
 */
#include "common/archive.h"

#include <cstdlib>
#include <fstream>

#include "common/files.h"
#include "common/json.h"
#include "common/options.h"
#include "test_support.h"

namespace talvex::common {
namespace {

using testing::LogCapture;
using testing::TempDirTest;

class ArchiveTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Drops documents held in memory by an earlier test before the options are put back to their
    // defaults.
    ResetInternals();
    SetOptions(DefaultOptions());
  }
  void TearDown() override {
    // Reset runs before the base class removes the temporary directory.
    ResetInternals();
    TempDirTest::TearDown();
  }
  // Copies the current options and replaces only Key, so the archive password derived from the key
  // changes while every other option stays as it was.
  static void UseKey(const std::string& key) {
    Options options = *GetOptions();
    options.Key = key;
    SetOptions(options);
  }
  // A large agents document: more than any single read buffer.
  static json::value BigDocument(int records) {
    json::array agents;
    // Ids start at 100000 and the note letter cycles through a to z, so records differ and the
    // serialized size grows with the count; 40000 records pass the 3,000,000-byte check in the
    // first test.
    for (int i = 0; i < records; ++i) {
      agents.push_back(json::object{{"Id", 100000 + i},
                                    {"Serial", "serial-" + std::to_string(i)},
                                    {"Note", std::string(40, static_cast<char>('a' + i % 26))}});
    }
    return agents;
  }
};

TEST_F(ArchiveTest, RoundTripOfSeveralMegabytes) {
  json::value agents = BigDocument(40000);
  // Guards the premise: the document must really be several megabytes, or the round trip would not
  // exercise large reads.
  ASSERT_GT(Serialize(agents).size(), 3'000'000u);
  SaveInternalFile("agents.json", agents);
  SaveInternalFile("accounts.json", json::array{json::object{{"Name", "TALVEX"}}});
  SaveInternals();
  auto bytes = ReadWholeFile("storage.dat");
  ASSERT_TRUE(bytes);
  // The stored file starts with "TX" where a zip starts with "PK"; the 7zz test swaps the two
  // bytes back.
  EXPECT_EQ(bytes->substr(0, 2), "TX");

  // Clearing memory forces the next lookup to come from the file just written, not from the saved
  // documents.
  ResetInternals();
  LoadInternals();
  auto loaded = LoadInternalFile("agents.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, agents);
  EXPECT_TRUE(LoadInternalFile("accounts.json"));
}

TEST_F(ArchiveTest, DocumentHandedTwiceIsWrittenOnceWithTheLaterContent) {
  SaveInternalFile("groups.json", json::array{1});
  SaveInternalFile("groups.json", json::array{2});
  SaveInternals();
  // Reads the file directly with the password derived from the current key, bypassing the loader
  // to inspect the raw entries.
  auto archive = ReadArchive(*ReadWholeFile("storage.dat"), ArchivePassword(GetOptions()->Key));
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries.size(), 1u);
  // The later content replaces the earlier one, and the entry holds the compact serialized text.
  EXPECT_EQ(archive->entries.at("groups.json"), "[2]");
}

TEST_F(ArchiveTest, MissingDocumentLogsItsBareName) {
  LogCapture log;
  EXPECT_FALSE(LoadInternalFile("connections.json"));
  // The warning names the document without its ".json" extension.
  EXPECT_TRUE(log.Contains("level=warning msg=connections data not found"));
}

TEST_F(ArchiveTest, PlainZipWithTheSameLayoutLoads) {
  // BuildArchive produces an ordinary "PK" zip; the loader accepts that header as well as "TX".
  auto bytes = BuildArchive({{"users.json", R"({"admin":{}})"}}, ArchivePassword(GetOptions()->Key));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->substr(0, 2), "PK");
  std::ofstream("storage.dat", std::ios::binary) << *bytes;
  LoadInternals();
  EXPECT_TRUE(LoadInternalFile("users.json"));
}

TEST_F(ArchiveTest, AnotherKeyCannotReadAndTheFileIsKeptAside) {
  SaveInternalFile("agents.json", json::array{json::object{{"Id", 100000}}});
  UseKey("first-key-000000");
  SaveInternals();
  std::string original = *ReadWholeFile("storage.dat");

  ResetInternals();
  UseKey("other-key-000000");
  LogCapture log;
  LoadInternals();
  // The warning names the entry that could not be decrypted with the second key.
  EXPECT_TRUE(log.Contains("level=warning msg=reading agents.json: "));
  EXPECT_FALSE(LoadInternalFile("agents.json"));
  // The unreadable file is moved aside, not deleted: exactly one "storage.dat.unreadable-" copy
  // must exist, holding the original bytes.
  EXPECT_FALSE(std::filesystem::exists("storage.dat"));
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (entry.path().filename().string().starts_with("storage.dat.unreadable-")) {
      ++kept;
      EXPECT_EQ(*ReadWholeFile(entry.path().string()), original);
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(ArchiveTest, TruncatedOrForeignFilesAreKeptAside) {
  // One byte, shorter than the two-byte header, and a file with the right prefix but no zip
  // content.
  for (std::string content : {std::string("T"), std::string("TX this is not a zip archive")}) {
    SCOPED_TRACE(content);
    // Empties the directory between cases so the copy kept aside in the first case does not remain
    // for the second.
    for (const auto& entry : std::filesystem::directory_iterator("."))
      std::filesystem::remove_all(entry.path());
    std::ofstream("storage.dat", std::ios::binary) << content;
    LogCapture log;
    LoadInternals();
    EXPECT_TRUE(log.Contains("level=warning msg=storage: "));
    EXPECT_FALSE(std::filesystem::exists("storage.dat"));
  }
}

TEST_F(ArchiveTest, NoFileIsAWarningOnly) {
  LogCapture log;
  LoadInternals();
  // Unlike a damaged file, an absent one only produces a warning.
  EXPECT_TRUE(log.Contains("level=warning msg=storage not found"));
}

// The file is a standard WinZip AES archive once "PK" is restored.
TEST_F(ArchiveTest, SevenZipDecryptsOurArchive) {
  // Skips when 7zz is not on the PATH.
  if (std::system("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz is not installed";
  json::value document = json::object{{"Login", "admin"}, {"Level", 90}};
  SaveInternalFile("users.json", document);
  SaveInternalFile("roles.json", json::object{});
  SaveInternals();
  std::string bytes = *ReadWholeFile("storage.dat");
  // Restoring "PK" turns the file into a standard zip that 7zz can open.
  bytes[0] = 'P';
  bytes[1] = 'K';
  std::ofstream("copy.zip", std::ios::binary) << bytes;
  std::string password = ArchivePassword(GetOptions()->Key);
  // The password is single-quoted for the shell; tool output goes to 7z.log so a failure can print
  // it.
  std::string command = "7zz x -y -ooutput '-p" + password + "' copy.zip >7z.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << *ReadWholeFile("7z.log");
  EXPECT_EQ(ParseJson(*ReadWholeFile("output/users.json")).value(), document);
  EXPECT_EQ(*ReadWholeFile("output/roles.json"), "{}");
  std::string listing = "7zz l -slt '-p" + password + "' copy.zip > list.txt 2>&1";
  ASSERT_EQ(std::system(listing.c_str()), 0);
  std::string list = *ReadWholeFile("list.txt");
  // The technical listing must report AES-256 encryption and Deflate compression.
  EXPECT_NE(list.find("AES-256"), std::string::npos) << list;
  EXPECT_NE(list.find("Deflate"), std::string::npos) << list;
}

}  // namespace
}  // namespace talvex::common
