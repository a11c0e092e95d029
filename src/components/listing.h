#pragma once
// The listing procedure shared by every paged list of the registries: count
// clamp, case-insensitive substring search, one stable sort pass per order
// key ("!" for descending), page fallback to the first page.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::components {

// One page of a list; the web service writes it as the pager
// {"Total", "Page", "Count", "Data"}.
template <class T>
struct ListResult {
  std::vector<T> Data;
  std::int64_t Page = 1;
  std::int64_t Count = 0;
  std::int64_t Total = 0;
};

// Lower-cases ASCII and the common alphabets of the Latin, Greek and
// Cyrillic blocks; other bytes are copied unchanged.
std::string ToLower(std::string_view text);
// True when the lower-cased field contains the (already lower-cased) needle.
bool ContainsFolded(std::string_view field, std::string_view lowerNeedle);

template <class T>
struct SortKey {
  std::string_view name;                         // lower case, without "!"
  std::function<bool(const T&, const T&)> less;  // ascending order
};

template <class T>
struct ListingRules {
  // Search fields: true when one of them contains the lower-cased needle.
  std::function<bool(const T&, std::string_view lowerNeedle)> matches;
  std::vector<SortKey<T>> keys;
  std::string_view defaultOrder;
  // The agents' list clamps the count against the searched list; the others
  // against the list before the search.
  bool clampAfterSearch = false;
};

// Page arithmetic of steps 5 and 6: the page after fallback, and the
// half-open range [first, last) of positions to take.
struct PageWindow {
  std::int64_t page = 1;
  std::size_t first = 0;
  std::size_t last = 0;
};
PageWindow ComputePage(std::int64_t page, std::int64_t count, std::size_t total);

// The order pieces that name keys: index into keys and direction.
struct OrderPass {
  std::size_t key = 0;
  bool descending = false;
};
std::vector<OrderPass> ParseOrder(std::string_view order, std::string_view defaultOrder,
                                  const std::vector<std::string_view>& keyNames);

// Runs the procedure over base (records in scope, registry order). The
// returned records are those of the page, in sorted order.
template <class T>
ListResult<T> ApplyListing(std::vector<T> base, std::int64_t page, std::int64_t count,
                           std::string_view search, std::string_view order, const ListingRules<T>& rules) {
  ListResult<T> result;
  auto clamp = [&count](std::size_t n) {
    if (count > static_cast<std::int64_t>(n) || count < 0) count = static_cast<std::int64_t>(n);
  };
  if (!rules.clampAfterSearch) {
    clamp(base.size());
    if (count == 0) return result;
  }
  std::vector<const T*> selected;
  selected.reserve(base.size());
  if (search.empty()) {
    for (const auto& record : base) selected.push_back(&record);
  } else {
    std::string needle = ToLower(search);
    for (const auto& record : base) {
      if (rules.matches(record, needle)) selected.push_back(&record);
    }
  }
  if (rules.clampAfterSearch) {
    clamp(selected.size());
    if (count == 0) return result;
  }
  std::vector<std::string_view> names;
  names.reserve(rules.keys.size());
  for (const auto& key : rules.keys) names.push_back(key.name);
  for (const auto& pass : ParseOrder(order, rules.defaultOrder, names)) {
    const auto& less = rules.keys[pass.key].less;
    if (pass.descending) {
      std::stable_sort(selected.begin(), selected.end(),
                       [&less](const T* a, const T* b) { return less(*b, *a); });
    } else {
      std::stable_sort(selected.begin(), selected.end(),
                       [&less](const T* a, const T* b) { return less(*a, *b); });
    }
  }
  auto window = ComputePage(page, count, selected.size());
  result.Page = window.page;
  result.Count = count;
  result.Total = static_cast<std::int64_t>(selected.size());
  result.Data.reserve(window.last - window.first);
  for (std::size_t i = window.first; i < window.last; ++i) result.Data.push_back(*selected[i]);
  return result;
}

}  // namespace talvex::components
