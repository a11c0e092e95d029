#pragma once
// The simulated agent's reaction to each message from the server.
#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent.h"

namespace talvex::agentsim {

struct Incoming {
  std::int64_t id = 0;
  std::string action;
  std::optional<boost::json::value> data;
};

// Decodes one message text (the first JSON value; "id" integral, "action" text).
common::Result<Incoming> DecodeMessage(std::string_view text);

// Handles one message on the agent's current link.
Next HandleMessage(Agent& agent, const std::shared_ptr<Link>& link, const Incoming& message);

}  // namespace talvex::agentsim
