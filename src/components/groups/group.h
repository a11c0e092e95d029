#pragma once
// What operators attach to a group path: settings and connection ids.
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/time.h"

namespace talvex::groups {

// Levels of a group path are joined by this character.
inline constexpr char kPathSeparator = '|';

struct Group {
  std::string Name;       // the full path
  std::string AccountId;  // omitted when empty
  common::Time CreatedDate = common::ZeroTime();
  common::Time UpdatedDate = common::ZeroTime();
  std::optional<boost::json::object> Settings;           // omitted when absent or empty
  std::optional<std::vector<std::int64_t>> Connections;  // omitted when absent or empty
};

boost::json::object GroupToJson(const Group& group);
common::Status DecodeGroup(const boost::json::value& value, Group& group);

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Group& group) {
  out = GroupToJson(group);
}

}  // namespace talvex::groups
