/*
 * ApplyListing filters a vector with the rules' match function, sorts it by the keys in a
 * comma-separated order string, and cuts out one page, reporting Page, Count, Total and Data.
 * Rules() registers "name" and "rank" keys with "name" as the default. Its flag decides whether
 * Count is clamped against the whole list or against the filtered one. ToLower is checked directly
 * as the folding behind case-insensitive search.
 */
#include "components/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex::components {
namespace {

struct Item {
  std::string name;
  std::string tag;
  // Defaults to zero, so two-field initializers give rank 0.
  int rank = 0;
};

ListingRules<Item> Rules(bool clampAfterSearch = false) {
  return {
      .matches =
          [](const Item& item, std::string_view needle) {
            return ContainsFolded(item.name, needle) || ContainsFolded(item.tag, needle);
          },
      .keys = {{"name", [](const Item& a, const Item& b) { return a.name < b.name; }},
               {"rank", [](const Item& a, const Item& b) { return a.rank < b.rank; }}},
      .defaultOrder = "name",
      .clampAfterSearch = clampAfterSearch,
  };
}

std::vector<std::string> Names(const ListResult<Item>& result) {
  std::vector<std::string> names;
  for (const auto& item : result.Data) names.push_back(item.name);
  return names;
}

// Names below ten are zero-padded (n00 to n09), so string order matches numeric order. Tags
// alternate even/odd by index, and rank cycles 0, 1, 2.
std::vector<Item> Numbered(int n) {
  std::vector<Item> items;
  for (int i = 0; i < n; ++i) {
    std::string name = (i < 10 ? "n0" : "n") + std::to_string(i);
    items.push_back({name, i % 2 == 0 ? "even" : "odd", i % 3});
  }
  return items;
}

// A count of -1 returns everything, and a count of 50 over 5 items is clamped to 5.
TEST(Listing, CountIsClampedToTheListAndNegativeMeansAll) {
  auto result = ApplyListing(Numbered(5), 1, -1, "", "", Rules());
  EXPECT_EQ(result.Count, 5);
  EXPECT_EQ(result.Data.size(), 5u);
  result = ApplyListing(Numbered(5), 1, 50, "", "", Rules());
  EXPECT_EQ(result.Count, 5);
  EXPECT_EQ(result.Total, 5);
}

// With an empty list, the requested page 3 falls back to 1 and Count is 0, whatever the search and
// order.
TEST(Listing, EmptyBaseGivesCountZero) {
  auto result = ApplyListing(std::vector<Item>{}, 3, 10, "x", "name", Rules());
  EXPECT_EQ(result.Page, 1);
  EXPECT_EQ(result.Count, 0);
  EXPECT_EQ(result.Total, 0);
  EXPECT_TRUE(result.Data.empty());
}

// 25 items at 10 per page make three pages, and the third holds the last five. A page past the
// end, zero or negative shows the first page rather than an empty one.
TEST(Listing, PageFallsBackToTheFirstPage) {
  struct Case {
    std::int64_t page;
    std::int64_t wantPage;
    std::vector<std::string> wantNames;
  };
  const std::vector<Case> cases = {
      {3, 3, {"n20", "n21", "n22", "n23", "n24"}},
      {4, 1, {"n00", "n01", "n02", "n03", "n04", "n05", "n06", "n07", "n08", "n09"}},
      {0, 1, {"n00", "n01", "n02", "n03", "n04", "n05", "n06", "n07", "n08", "n09"}},
      {-2, 1, {"n00", "n01", "n02", "n03", "n04", "n05", "n06", "n07", "n08", "n09"}},
      {2, 2, {"n10", "n11", "n12", "n13", "n14", "n15", "n16", "n17", "n18", "n19"}},
  };
  for (const auto& c : cases) {
    auto result = ApplyListing(Numbered(25), c.page, 10, "", "", Rules());
    EXPECT_EQ(result.Page, c.wantPage) << "page " << c.page;
    EXPECT_EQ(result.Count, 10);
    EXPECT_EQ(result.Total, 25);
    EXPECT_EQ(Names(result), c.wantNames) << "page " << c.page;
  }
}

// Both the needle and the fields are folded. "ALP" matches "Alpha" by name and "beta" by its tag
// "ALPHABET", and folding also covers Cyrillic.
TEST(Listing, SearchIsCaseInsensitiveOverEveryField) {
  std::vector<Item> items = {{"Alpha", "x"}, {"beta", "ALPHABET"}, {"gamma", "y"}, {"Привет", "z"}};
  EXPECT_EQ(Names(ApplyListing(items, 1, 10, "ALP", "", Rules())),
            (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_EQ(Names(ApplyListing(items, 1, 10, "пРИ", "", Rules())), (std::vector<std::string>{"Привет"}));
  auto none = ApplyListing(items, 1, 10, "zzz", "", Rules());
  EXPECT_TRUE(none.Data.empty());
  EXPECT_EQ(none.Total, 0);
  EXPECT_EQ(none.Page, 1);
  // The count was clamped before the search: it stays that of the whole list.
  EXPECT_EQ(none.Count, 4);
}

// With clamping after search, Count follows the filtered list: 0 when nothing matches, and 3 for
// the odd tags among 6 items.
TEST(Listing, CountClampedAfterSearchWhenTheListSaysSo) {
  auto none = ApplyListing(Numbered(25), 1, 10, "zzz", "", Rules(true));
  EXPECT_EQ(none.Count, 0);
  EXPECT_EQ(none.Total, 0);
  EXPECT_EQ(none.Page, 1);
  auto odd = ApplyListing(Numbered(6), 1, 10, "odd", "", Rules(true));
  EXPECT_EQ(odd.Count, 3);
  EXPECT_EQ(odd.Total, 3);
}

// A worked case for "name,!rank": rank descending decides first, putting a(2) and d(2) ahead of
// c(1) and b(1); name then orders each tie, giving a, d, b, c.
TEST(Listing, OrderKeys) {
  std::vector<Item> items = {{"c", "", 1}, {"a", "", 2}, {"b", "", 1}, {"d", "", 2}};
  struct Case {
    std::string order;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {"a", "b", "c", "d"}},           // default order
      {"name", {"a", "b", "c", "d"}},       // ascending
      {"!name", {"d", "c", "b", "a"}},      // descending
      {"NAME", {"a", "b", "c", "d"}},       // keys are matched lower-cased
      {" name", {"c", "a", "b", "d"}},      // no trimming: not a key, registry order
      {"unknown", {"c", "a", "b", "d"}},    // unknown key: registry order, no default
      {"!!name", {"c", "a", "b", "d"}},     // only one "!"
      {"name,rank", {"b", "c", "a", "d"}},  // last key holds, earlier keys break its ties
      {"!name,rank", {"c", "b", "d", "a"}},
      {"rank,bogus", {"c", "b", "a", "d"}},  // a trailing unknown piece changes nothing
      {"name,!rank", {"a", "d", "b", "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(ApplyListing(items, 1, 10, "", c.order, Rules())), c.want) << "order '" << c.order << "'";
  }
}

// Fifty equal names must keep their input order, so the sort must be stable; each tag records the
// item's original index.
TEST(Listing, SortOfEqualRecordsKeepsTheirOrder) {
  std::vector<Item> items;
  for (int i = 0; i < 50; ++i) items.push_back({"same", std::to_string(i), 0});
  auto result = ApplyListing(items, 1, -1, "", "name", Rules());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(result.Data[static_cast<std::size_t>(i)].tag, std::to_string(i));
}

// Latin, accented Latin, Cyrillic including Ё, Greek and Polish letters are folded, while CJK text
// is left as is. A lone 0xff byte and a lead byte with no continuation are not valid UTF-8 and
// pass through unchanged.
TEST(Listing, ToLowerFoldsCommonAlphabetsAndKeepsOtherBytes) {
  EXPECT_EQ(ToLower("AbC-Z"), "abc-z");
  EXPECT_EQ(ToLower("ÄÖÜ ÉÈ"), "äöü éè");
  EXPECT_EQ(ToLower("ПРИВЕТ Ёж"), "привет ёж");
  EXPECT_EQ(ToLower("ΑΒΓ"), "αβγ");
  EXPECT_EQ(ToLower("ŁÓDŹ"), "łódź");
  EXPECT_EQ(ToLower("日本"), "日本");
  EXPECT_EQ(ToLower(std::string("\xff\xc3", 2)), std::string("\xff\xc3", 2));
}

}  // namespace
}  // namespace talvex::components
