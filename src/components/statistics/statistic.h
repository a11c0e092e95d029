#pragma once
// One per-agent sample (for type 1 the agent's status record).
#include <boost/json.hpp>
#include <cstdint>

#include "common/time.h"

namespace talvex::statistics {

// Kinds of sample. Stored values other than these read back as 0.
inline constexpr std::int64_t kTypeAgentStatus = 1;
inline constexpr std::int64_t kTypeOther = 2;

struct Statistic {
  std::int64_t Id = 0;
  std::int64_t AgentId = 0;
  std::int64_t Type = 0;
  boost::json::value Details;
  common::Time CreatedDate = common::ZeroTime();
};

// Keys Id, AgentId, Type, Details, CreatedDate.
boost::json::object ToJson(const Statistic& statistic);

}  // namespace talvex::statistics
