#pragma once
// The "remote" command: a TLS tunnel to the server's tunnel port, joined to
// a local VNC server.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "agent.h"

namespace talvex::agentsim {

struct RemoteCommand {
  std::int64_t id = 0;
  std::string token;
  std::string port;  // the server's tunnel port, decimal text
};

// Connects to the VNC server (--vnc), opens the tunnel, sends the token line
// by itself and answers the command; then copies bytes both ways until either
// side ends. A failure is the answer's status text.
boost::asio::awaitable<void> ServeRemote(std::shared_ptr<Agent> agent, std::shared_ptr<Link> link,
                                         RemoteCommand command);

}  // namespace talvex::agentsim
