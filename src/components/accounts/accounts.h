#pragma once
// The accounts registry: listAccounts behind mutexAccounts, stored as
// "accounts.json" in the internal archive.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/errors.h"
#include "components/accounts/account.h"
#include "components/listing.h"

namespace talvex::accounts {

inline constexpr const char* kAccountsFile = "accounts.json";

// Start-up: the stored list, or the default account when none is stored.
void loadAccounts();
// Hands a snapshot of the list to the internal archive.
void Close();

// The listing procedure over all accounts: search Name and Id; keys "id",
// "name", "createddate", "updateddate"; default order "id".
components::ListResult<Account> GetAccounts(std::int64_t page, std::int64_t count, std::string_view search,
                                            std::string_view order);
std::optional<Account> GetAccount(std::string_view id);
// A new account from the Name and Note of account; "name cannot be empty".
common::Result<Account> NewAccount(const Account& account);
// Replaces the stored account with the same Id (keeping its Id and
// CreatedDate); the value is updated to the stored content.
void Save(Account& account);
// Removes the stored account with the same Id; true when one was removed.
bool Delete(const Account& account);

}  // namespace talvex::accounts
