#pragma once
// One audit entry: a change an operator made or something an agent reported.
#include <boost/json.hpp>
#include <cstdint>
#include <string>

#include "common/time.h"

namespace talvex::events {

// Kinds of event. The store reads back 1..3; any other stored value reads as 0.
inline constexpr std::int64_t kTypeAgent = 1;     // caused by an agent (Source is its id)
inline constexpr std::int64_t kTypeOperator = 2;  // change made through the web service
inline constexpr std::int64_t kTypeSystem = 3;    // accepted on reading, not written

struct Event {
  std::string AccountId;
  std::int64_t Id = 0;  // assigned by the store
  std::int64_t Type = 0;
  std::string Source;
  std::string Message;
  boost::json::value Details;  // null when absent; never written to JSON
  common::Time CreatedDate = common::ZeroTime();
};

// Keys AccountId, Id, Type, Source, Message, CreatedDate.
boost::json::object ToJson(const Event& event);

}  // namespace talvex::events
