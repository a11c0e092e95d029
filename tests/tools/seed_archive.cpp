// talvex-seed-archive: writes a storage.dat that holds the given JSON
// documents, sealed under a Key, so that black-box tests can start a server
// with registries of their choosing.
//
//   talvex-seed-archive OUT KEY NAME=FILE [NAME=FILE ...]
//   e.g. talvex-seed-archive storage.dat 0123456789abcdef users.json=/tmp/users.json
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/archive.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/options.h"

using namespace talvex;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT KEY NAME=FILE...\n", argv[0]);
    return 2;
  }
  auto options = common::DefaultOptions();
  options.Key = argv[2];
  common::SetOptions(options);
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "not NAME=FILE: %s\n", arg.c_str());
      return 2;
    }
    auto text = common::ReadWholeFile(arg.substr(eq + 1));
    auto value =
        text ? common::ParseJson(*text) : common::Result<boost::json::value>(std::unexpected(text.error()));
    if (!value) {
      std::fprintf(stderr, "%s: %s\n", arg.c_str(), value.error().c_str());
      return 1;
    }
    common::SaveInternalFile(arg.substr(0, eq), std::move(*value));
  }
  std::error_code ignored;
  std::filesystem::remove(argv[1], ignored);
  common::SaveInternals(argv[1]);
  return std::filesystem::exists(argv[1]) ? 0 : 1;
}
