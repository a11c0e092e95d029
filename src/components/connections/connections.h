#pragma once
// The connections registry: listConnections behind mutexConnections, stored
// as "connections.json" in the internal archive. Operations on a record act
// on the stored record with the same Id; callers only get copies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "components/connections/connection.h"

namespace talvex::connections {

inline constexpr const char* kConnectionsFile = "connections.json";

// Start-up: the stored list; records without an account get the default one.
void loadConnections();
// Hands a snapshot of the list to the internal archive.
void Close();

// Copies of the account's connections (passwords included), in list order.
std::vector<Connection> GetConnections(std::string_view accountId);
// A copy of the record with that Id (password included).
std::optional<Connection> GetConnection(std::int64_t id);
// Stores a copy of c under a new Id in the account; "name cannot be empty",
// "type cannot be empty".
common::Result<Connection> NewConnection(std::string_view accountId, Connection c);
bool Delete(const Connection& connection);
void SetAccountId(const Connection& connection, std::string accountId);
bool TestAccountId(const Connection& connection, std::string_view accountId);
// Merges the value into the stored record: "***" keeps the saved password;
// Id, CreatedDate and AccountId stay.
void Save(const Connection& connection);
// A copy with the password shown as "***".
std::optional<Connection> GetPublic(const Connection& connection);

// The public form of a copy already taken.
Connection MakePublic(Connection connection);

}  // namespace talvex::connections
