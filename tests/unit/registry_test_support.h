#pragma once
// Helpers for the registry tests: a clean archive, coroutines run to their
// end, log lines by level and a fake agent sender.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/archive.h"
#include "common/log.h"
#include "common/options.h"
#include "components/agents/sender.h"
#include "test_support.h"

namespace talvex::testing {

// Runs one coroutine on its own event loop until it ends.
template <class T>
T RunSync(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result = std::move(value);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Lines written at this level, containing text, from line number from on.
inline int CountLogLines(const LogCapture& logs, common::Level level, std::string_view text,
                         std::size_t from = 0) {
  std::string marker = " level=" + std::string(common::LevelName(level)) + " ";
  auto lines = logs.Lines();
  int n = 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(marker) != std::string::npos && lines[i].find(text) != std::string::npos) ++n;
  }
  return n;
}

// Default options (with a fresh Key), an empty document map, every log
// level written.
inline void ResetArchive() {
  common::SetConsoleLogging(false);
  common::SetLevel(common::Level::Debug);
  common::SetOptions(common::DefaultOptions());
  common::ResetInternals();
}

// Records what the registry asks of a connected agent.
class FakeSender : public agents::Sender {
 public:
  int disconnects = 0;

  common::Status Disconnect() override {
    ++disconnects;
    return common::Fail("already closed");
  }
  boost::asio::awaitable<common::Status> GetConnections() override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> GetSettings() override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> SendCommandAuth() override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> SendCommandDelCertificate(std::string) override {
    co_return common::Ok();
  }
  boost::asio::awaitable<common::Status> SendCommandHelpMe() override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> SendCommandNoAuth() override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> SendCommandPing() override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> SendCommandPong() override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> SendCommandRemoteControl(std::string,
                                                                  agents::RemoteRequest) override {
    co_return common::Ok();
  }
  boost::asio::awaitable<common::Status> SendCommandRestart() override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> SendCommandShutdown() override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> SendCommandStatus() override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> SendCommandUpdate(std::string) override { co_return common::Ok(); }
  boost::asio::awaitable<common::Status> SendCommandUploadCertificate(std::string, std::string) override {
    co_return common::Ok();
  }
  boost::asio::awaitable<common::Status> SendConnections(boost::json::value) override {
    co_return common::Ok();
  }
  boost::asio::awaitable<common::Status> SendSettings(boost::json::value) override { co_return common::Ok(); }
};

}  // namespace talvex::testing
