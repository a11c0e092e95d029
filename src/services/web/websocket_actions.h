#pragma once
// What the serving task of an agent WebSocket does with each message that is
// not the answer to a waiting command: registration, reports, requests.
#include <boost/asio/awaitable.hpp>

#include "services/web/agent_message.h"
#include "services/web/clients.h"

namespace talvex::web {

// Handles one message completely (storage writes included) before the next
// is read. Throws on a protocol violation that ends the connection (an
// "event" without a "Message" text).
boost::asio::awaitable<void> HandleAgentMessage(wsClient& client, websocketMessage message);

// The serving task's teardown: marks the agent offline unless a newer
// connection of the same agent has taken over, then removes the client.
void TearDownClient(wsClient& client);

}  // namespace talvex::web
