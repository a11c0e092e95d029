#pragma once
// How the agents registry reaches a connected agent. The agent channel's
// client implements it; the registry only stores it and hands it out.
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <string>

#include "common/errors.h"
#include "components/agents/agent.h"

namespace talvex::agents {

class Sender {
 public:
  virtual ~Sender() = default;

  // Called under the agents lock: only closes the socket, never waits.
  virtual common::Status Disconnect() = 0;
  virtual boost::asio::awaitable<common::Status> GetConnections() = 0;
  virtual boost::asio::awaitable<common::Status> GetSettings() = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandAuth() = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandDelCertificate(std::string name) = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandHelpMe() = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandNoAuth() = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandPing() = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandPong() = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandRemoteControl(std::string token,
                                                                          RemoteRequest request) = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandRestart() = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandShutdown() = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandStatus() = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandUpdate(std::string version) = 0;
  virtual boost::asio::awaitable<common::Status> SendCommandUploadCertificate(std::string name,
                                                                              std::string certificate) = 0;
  virtual boost::asio::awaitable<common::Status> SendConnections(boost::json::value data) = 0;
  virtual boost::asio::awaitable<common::Status> SendSettings(boost::json::value data) = 0;
};

}  // namespace talvex::agents
