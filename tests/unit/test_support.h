#pragma once
// Shared fixtures for unit tests: a temporary working directory and a log
// capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace talvex::testing {

// Runs the test inside a fresh temporary directory (the server's files are
// relative to the working directory).
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "talvex-unit-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    std::filesystem::current_path(dir_);
    common::SetConsoleLogging(false);
  }
  void TearDown() override {
    std::filesystem::current_path(original_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path dir_;

 private:
  std::filesystem::path original_;
};

// Collects every log line written while it lives.
class LogCapture {
 public:
  LogCapture() {
    id_ = common::AddLogObserver([this](common::Level, std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { common::RemoveLogObserver(id_); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // True when some line's message contains the text.
  bool Contains(std::string_view text) const {
    for (const auto& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  int id_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Sets TZ for one test and restores it afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (saved_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", saved_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string saved_;
};

}  // namespace talvex::testing
