#pragma once
// A request for help or an alert raised by an agent.
#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/time.h"

namespace talvex::notifications {

// Kinds of notification. Stored values other than these read back as 0.
inline constexpr std::int64_t kTypeHelpMe = 1;
inline constexpr std::int64_t kTypeAlert = 2;

struct Notification {
  std::int64_t Id = 0;  // 0 until stored; a stored one is updated by SaveNotification
  std::int64_t AgentId = 0;
  std::int64_t Type = 0;
  std::int64_t Level = 0;
  std::string Message;
  bool Done = false;
  boost::json::value Details;  // null when absent; never written to JSON
  common::Time CreatedDate = common::ZeroTime();
};

// "HelpMe", "Alert" or "unknown".
std::string_view TypeName(std::int64_t type);

// Keys Id, AgentId, Type, Level, Message, Done, CreatedDate.
boost::json::object ToJson(const Notification& notification);

}  // namespace talvex::notifications
