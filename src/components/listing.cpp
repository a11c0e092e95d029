/*
 * Provides the text, paging and sort helpers used by paged lists. They cover a lower-casing that
 * also folds common non-ASCII letters, a substring test against a needle that is already
 * lower-cased, a page window clamped to the list, and a parser that turns an order string into key
 * indexes with a direction. ToLower and ContainsFolded share the UTF-8 decoding and folding
 * helpers defined here.
 */
#include "components/listing.h"

#include <cstdint>

namespace talvex::components {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the
// bytes there are not a well-formed sequence of two or three bytes (the
// alphabets folded below all lie in that range).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if ((lead & 0xE0) == 0xC0 && i + 1 < text.size() && (byte(i + 1) & 0xC0) == 0x80) {
    out = (static_cast<char32_t>(lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    // Rejecting values below 0x80 refuses overlong forms; the bytes 0xC3 0x80 decode to 0xC0 and
    // are accepted.
    return out >= 0x80 ? 2 : 0;
  }
  if ((lead & 0xF0) == 0xE0 && i + 2 < text.size() && (byte(i + 1) & 0xC0) == 0x80 &&
      (byte(i + 2) & 0xC0) == 0x80) {
    out = (static_cast<char32_t>(lead & 0x0F) << 12) | (static_cast<char32_t>(byte(i + 1) & 0x3F) << 6) |
          (byte(i + 2) & 0x3F);
    return out >= 0x800 ? 3 : 0;
  }
  return 0;
}

void EncodeUtf8(char32_t c, std::string& out) {
  // Only the two- and three-byte forms are needed, because folding maps each decoded value to one
  // that stays in the range DecodeUtf8 accepts.
  if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool Between(char32_t c, char32_t low, char32_t high) {
  return c >= low && c <= high;
}

// Simple lower-case mapping of the Latin-1, Latin Extended-A, Greek and
// Cyrillic blocks; everything else maps to itself.
char32_t FoldCodePoint(char32_t c) {
  if (Between(c, 0xC0, 0xDE) && c != 0xD7) return c + 0x20;
  if (Between(c, 0x100, 0x12F) || Between(c, 0x132, 0x137) || Between(c, 0x14A, 0x177)) {
    // In these runs the capitals sit at even code points with their lower case just after: 0x100
    // becomes 0x101, while 0x101 stays as it is.
    return c % 2 == 0 ? c + 1 : c;
  }
  // Here the pairing is shifted by one, so odd code points are the capitals: 0x139 becomes 0x13A.
  if (Between(c, 0x139, 0x148) || Between(c, 0x179, 0x17E)) return c % 2 == 1 ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c == 0x386) return 0x3AC;
  if (Between(c, 0x388, 0x38A)) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (Between(c, 0x38E, 0x38F)) return c + 63;
  if (Between(c, 0x391, 0x3AB) && c != 0x3A2) return c + 0x20;
  if (Between(c, 0x400, 0x40F)) return c + 0x50;
  if (Between(c, 0x410, 0x42F)) return c + 0x20;
  if (Between(c, 0x460, 0x481) || Between(c, 0x48A, 0x4BF) || Between(c, 0x4D0, 0x52F)) {
    return c % 2 == 0 ? c + 1 : c;
  }
  if (c == 0x4C0) return 0x4CF;
  if (Between(c, 0x4C1, 0x4CE)) return c % 2 == 1 ? c + 1 : c;
  return c;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(AsciiLower(text[i]));
      ++i;
      continue;
    }
    char32_t c = 0;
    std::size_t length = DecodeUtf8(text, i, c);
    // Bytes that do not start a sequence DecodeUtf8 accepts, four-byte sequences included, are
    // copied unchanged one byte at a time.
    if (length == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    EncodeUtf8(FoldCodePoint(c), out);
    i += length;
  }
  return out;
}

bool ContainsFolded(std::string_view field, std::string_view lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  // A non-ASCII field is folded in full so that its letters can match. The needle must already
  // have gone through ToLower, since only the field is lowered here.
  if (!IsAscii(field)) return ToLower(field).find(lowerNeedle) != std::string::npos;
  if (lowerNeedle.size() > field.size()) return false;
  auto found = std::search(field.begin(), field.end(), lowerNeedle.begin(), lowerNeedle.end(),
                           [](char a, char b) { return AsciiLower(a) == b; });
  return found != field.end();
}

PageWindow ComputePage(std::int64_t page, std::int64_t count, std::size_t total) {
  PageWindow window;
  if (count <= 0) return window;
  auto size = static_cast<std::int64_t>(total);
  // Pages are rounded up: 25 rows at 10 per page give 3 pages, and page 3 spans rows 20 to 25 once
  // last is clamped down from 30. A page past the end, such as 4, falls back to 1.
  std::int64_t pages = size / count + (size % count != 0 ? 1 : 0);
  // A negative page is answered like page 0: the first page.
  window.page = page <= 0 || page > pages ? 1 : page;
  auto first = static_cast<std::size_t>(count * (window.page - 1));
  auto last = static_cast<std::size_t>(count * window.page);
  window.first = std::min(first, total);
  window.last = std::min(last, total);
  return window;
}

std::vector<OrderPass> ParseOrder(std::string_view order, std::string_view defaultOrder,
                                  const std::vector<std::string_view>& keyNames) {
  if (order.empty()) order = defaultOrder;
  std::vector<OrderPass> passes;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = order.find(',', start);
    std::string piece =
        ToLower(order.substr(start, end == std::string_view::npos ? order.npos : end - start));
    std::string_view name = piece;
    // A leading "!" marks a descending pass. Names not in keyNames are skipped silently, and each
    // pass keeps its key's index: "Name,!date" with the keys name and date gives 0 ascending, then
    // 1 descending.
    bool descending = name.starts_with('!');
    if (descending) name.remove_prefix(1);
    for (std::size_t k = 0; k < keyNames.size(); ++k) {
      if (keyNames[k] == name) {
        passes.push_back({k, descending});
        break;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return passes;
}

}  // namespace talvex::components
