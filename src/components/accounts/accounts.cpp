/*
 * Keeps the in-memory account registry and its stored file. loadAccounts fills listAccounts from
 * the stored file or seeds the default account, Close writes a snapshot back, and the query and
 * edit functions read or change the list. Every access to listAccounts takes mutexAccounts. Close
 * and GetAccounts work on a copy, so the save and the listing run without the lock held. Listing
 * goes through ApplyListing with the search and sort rules built once in AccountRules.
 */
#include "components/accounts/accounts.h"

#include <mutex>
#include <vector>

#include "common/security.h"
#include "components/registry_io.h"

namespace talvex::accounts {

namespace {

std::mutex mutexAccounts;
// Absent before loading (and when nothing was stored), then a list.
std::optional<std::vector<Account>> listAccounts;

// Built once, on the first call, as a function-local static. Search matches Name or Id after case
// folding, and each key maps an order name to a less-than comparison.
const components::ListingRules<Account>& AccountRules() {
  static const components::ListingRules<Account> rules{
      .matches =
          [](const Account& a, std::string_view needle) {
            return components::ContainsFolded(a.Name, needle) || components::ContainsFolded(a.Id, needle);
          },
      .keys =
          {
              {"id", [](const Account& a, const Account& b) { return a.Id < b.Id; }},
              {"name", [](const Account& a, const Account& b) { return a.Name < b.Name; }},
              {"createddate",
               [](const Account& a, const Account& b) { return a.CreatedDate < b.CreatedDate; }},
              {"updateddate",
               [](const Account& a, const Account& b) { return a.UpdatedDate < b.UpdatedDate; }},
          },
      .defaultOrder = "id",
  };
  return rules;
}

}  // namespace

void loadAccounts() {
  // The file is read before the lock is taken, so the read does not block other callers of the
  // registry.
  auto loaded = components::LoadRecordList<Account>(kAccountsFile, DecodeAccount);
  std::lock_guard lock(mutexAccounts);
  listAccounts = std::move(loaded);
  // When nothing was stored, the list becomes the single default account, with both dates set to
  // the same moment.
  if (!listAccounts) {
    auto now = common::Now();
    listAccounts = std::vector<Account>{
        {.Id = kDefaultAccountId,
         .Name = kDefaultAccountName,
         .Note = kDefaultAccountNote,
         .CreatedDate = now,
         .UpdatedDate = now},
    };
  }
}

void Close() {
  std::optional<std::vector<Account>> snapshot;
  {
    std::lock_guard lock(mutexAccounts);
    snapshot = listAccounts;
  }
  // When the list was never loaded or created, SaveInternalFile is given nullptr instead of a
  // list.
  if (!snapshot) {
    common::SaveInternalFile(kAccountsFile, nullptr);
    return;
  }
  components::SaveRecordList(kAccountsFile, *snapshot, AccountToJson);
}

components::ListResult<Account> GetAccounts(std::int64_t page, std::int64_t count, std::string_view search,
                                            std::string_view order) {
  std::vector<Account> base;
  {
    std::lock_guard lock(mutexAccounts);
    if (listAccounts) base = *listAccounts;
  }
  // Search, ordering and paging all run on the copy, after the lock is released.
  return components::ApplyListing(std::move(base), page, count, search, order, AccountRules());
}

std::optional<Account> GetAccount(std::string_view id) {
  std::lock_guard lock(mutexAccounts);
  if (!listAccounts) return std::nullopt;
  for (const auto& account : *listAccounts) {
    if (account.Id == id) return account;
  }
  return std::nullopt;
}

common::Result<Account> NewAccount(const Account& account) {
  // Only Name and Note are taken from the input. The Id is a fresh UUID, and both dates are the
  // same moment.
  if (account.Name.empty()) return common::Fail("name cannot be empty");
  auto now = common::Now();
  Account record{.Id = common::NewUuid(),
                 .Name = account.Name,
                 .Note = account.Note,
                 .CreatedDate = now,
                 .UpdatedDate = now};
  std::lock_guard lock(mutexAccounts);
  // Creates the list on the first insert when loading left it absent.
  if (!listAccounts) listAccounts.emplace();
  listAccounts->push_back(record);
  return record;
}

void Save(Account& account) {
  std::lock_guard lock(mutexAccounts);
  if (!listAccounts) return;
  for (auto& stored : *listAccounts) {
    if (stored.Id != account.Id) continue;
    // The caller's CreatedDate is replaced by the stored one and its UpdatedDate by now, so the
    // caller's copy matches what is stored. An unknown Id changes nothing.
    account.CreatedDate = stored.CreatedDate;
    account.UpdatedDate = common::Now();
    stored = account;
    return;
  }
}

bool Delete(const Account& account) {
  std::lock_guard lock(mutexAccounts);
  if (!listAccounts) return false;
  for (auto it = listAccounts->begin(); it != listAccounts->end(); ++it) {
    if (it->Id == account.Id) {
      listAccounts->erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace talvex::accounts
