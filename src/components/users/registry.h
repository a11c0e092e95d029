#pragma once
// The users registry's state, shared with the per-user views of the same
// package. Not for other components: they go through users.h.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "components/users/user.h"

namespace talvex::users::detail {

extern std::mutex mutexUsers;
extern std::map<std::string, User> users;  // lower-case login to record
extern RolesByAccount roles;

// Whether a user is registered under the lower-cased login; mutexUsers held.
bool IsRegistered(std::string_view login);

}  // namespace talvex::users::detail
