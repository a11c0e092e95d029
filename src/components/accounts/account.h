#pragma once
// The tenant record and its JSON form.
#include <boost/json.hpp>
#include <string>

#include "common/errors.h"
#include "common/time.h"

namespace talvex::accounts {

// The account made at first start; also given at load to users, agents and
// connections that have none.
inline constexpr const char* kDefaultAccountId = "083f8b06-f039-11ee-9c95-0205857feb80";
inline constexpr const char* kDefaultAccountName = "TALVEX";
inline constexpr const char* kDefaultAccountNote = "default account";

struct Account {
  std::string Id;
  std::string Name;
  std::string Note;
  common::Time CreatedDate = common::ZeroTime();
  common::Time UpdatedDate = common::ZeroTime();
};

// Keys in the order Id, Name, Note, CreatedDate, UpdatedDate.
boost::json::object AccountToJson(const Account& account);
// Decodes an object into an existing record (partial-decode rules of FieldDecoder).
common::Status DecodeAccount(const boost::json::value& value, Account& account);

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Account& account) {
  out = AccountToJson(account);
}

}  // namespace talvex::accounts
