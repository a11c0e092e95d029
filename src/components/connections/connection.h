#pragma once
// The definition of a remote session that an agent offers its user.
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "common/errors.h"
#include "common/time.h"

namespace talvex::connections {

// What public copies show instead of a saved password; a form that echoes
// it back keeps the saved one.
inline constexpr const char* kMaskedPassword = "***";

struct Connection {
  std::int64_t Id = 0;
  std::string AccountId;  // omitted when empty
  std::string Name;
  std::string Type;
  std::string Address;
  bool Enabled = false;
  bool AccountSaved = false;
  std::string AccountUsername;
  std::string AccountPassword;
  std::string AccountDomain;
  bool AutoConnect = false;
  std::string Note;
  std::optional<boost::json::object> Extra;  // null when absent
  common::Time CreatedDate = common::ZeroTime();
  common::Time UpdatedDate = common::ZeroTime();
  bool Custom = false;
};

boost::json::object ConnectionToJson(const Connection& connection);
common::Status DecodeConnection(const boost::json::value& value, Connection& connection);

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Connection& connection) {
  out = ConnectionToJson(connection);
}

}  // namespace talvex::connections
