/*
 * Member functions of the web service's Request and Response, plus percent-decoding. Header
 * lookups on both sides scan the header vector in order and compare names case-insensitively, so
 * the first match wins. Request::Query walks the raw query string on each call, decoding keys and
 * values with PercentDecode and "+" read as a blank; route variables are read from the
 * already-decoded vars map. Response::SetHeader keeps one header per name, while AddHeader appends
 * duplicates.
 */
#include "services/web/http_types.h"

#include <boost/algorithm/string/predicate.hpp>

namespace talvex::web {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool SameName(std::string_view a, std::string_view b) {
  return boost::algorithm::iequals(a, b);
}

}  // namespace

// Returns nullopt for a "%" lacking two hex digits after it: "a%4" and "%zz" fail, "%41" gives
// "A". With plusIsSpace, "a+b" gives "a b"; otherwise "+" is kept.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (SameName(header.first, name)) return true;
  }
  return false;
}

// Empty pairs ("a=1&&b=2") are skipped; a key without "=" gives the empty string; a pair whose key
// or value fails to decode is passed over, so "a=%zz&a=2" gives "2".
std::optional<std::string> Request::Query(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return std::string{};
    auto value = PercentDecode(pair.substr(eq + 1), true);
    if (value) return value;
  }
  return std::nullopt;
}

std::string Request::Var(std::string_view name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string{} : it->second;
}

std::string Request::PeerAddress() const {
  // A colon in the address marks IPv6, which is bracketed: "::1" and port 80 give "[::1]:80".
  if (peerIp.find(':') != std::string::npos) return "[" + peerIp + "]:" + std::to_string(peerPort);
  return peerIp + ":" + std::to_string(peerPort);
}

// The first header of that name gets the new value, later ones are erased, and only when none
// existed is one appended.
void Response::SetHeader(std::string_view name, std::string value) {
  bool replaced = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (!SameName(it->first, name)) {
      ++it;
    } else if (!replaced) {
      it->second = std::move(value);
      replaced = true;
      ++it;
    } else {
      it = headers.erase(it);
    }
  }
  if (!replaced) headers.emplace_back(std::string(name), std::move(value));
}

void Response::AddHeader(std::string_view name, std::string value) {
  headers.emplace_back(std::string(name), std::move(value));
}

std::string_view Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return {};
}

}  // namespace talvex::web
