/*
 * Turns Boost.JSON values into text in three forms (compact, tab-indented, and a debug form in the
 * style of Go) and parses text back into values. Record decoding goes through FieldDecoder: each
 * setter finds its key with FindField (an exact match first, then one that ignores case), converts
 * the value with helpers such as AsInteger, and keeps only the first type error while the other
 * fields are still filled in. The object helpers rebuild objects to drop a key or to sort the
 * keys, because members otherwise keep their insertion order.
 */
#include "common/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace talvex::common {

namespace {

// Bytes are passed to tolower as unsigned char so that bytes above 0x7F never reach it as negative
// values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

void AppendEscaped(std::string& out, std::string_view text) {
  out += '"';
  // Reading the bytes as unsigned char lets the test against 0x20 below pass bytes above 0x7F
  // through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string FormatDouble(double d) {
  // JSON has no NaN or infinity, so both are written as null.
  if (!std::isfinite(d)) return "null";
  // fmt's default form is the shortest text that reads back as the same double, so 0.1 stays 0.1.
  return fmt::format("{}", d);
}

void Write(std::string& out, const json::value& v, bool indent, int depth) {
  // In compact mode this adds nothing; in indented mode each member starts on a new line with one
  // tab per level.
  auto newline = [&](int level) {
    if (!indent) return;
    out += '\n';
    out.append(static_cast<std::size_t>(level), '\t');
  };
  switch (v.kind()) {
    case json::kind::null:
      out += "null";
      break;
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case json::kind::int64:
      out += fmt::format("{}", v.get_int64());
      break;
    case json::kind::uint64:
      out += fmt::format("{}", v.get_uint64());
      break;
    case json::kind::double_:
      out += FormatDouble(v.get_double());
      break;
    case json::kind::string:
      AppendEscaped(out, v.get_string());
      break;
    case json::kind::array: {
      const auto& a = v.get_array();
      out += '[';
      bool first = true;
      for (const auto& item : a) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        Write(out, item, indent, depth + 1);
      }
      // An empty array or object stays on one line as [] or {}, because no line break comes before
      // its closing bracket.
      if (!a.empty()) newline(depth);
      out += ']';
      break;
    }
    case json::kind::object: {
      const auto& o = v.get_object();
      out += '{';
      bool first = true;
      for (const auto& member : o) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        AppendEscaped(out, member.key());
        out += indent ? ": " : ":";
        Write(out, member.value(), indent, depth + 1);
      }
      if (!o.empty()) newline(depth);
      out += '}';
      break;
    }
  }
}

// Go's %v of a float64: shortest form, exponent from 1e21 or below 1e-4.
std::string DebugNumber(double d) {
  // Whole numbers below 1e21 print with no decimal point, so 3.0 gives 3 and 1e20 gives
  // 100000000000000000000.
  if (d == std::floor(d) && std::fabs(d) < 1e21) return fmt::format("{:.0f}", d);
  double magnitude = std::fabs(d);
  // Tiny and huge magnitudes switch to exponent form with six digits after the point, so 0.00005
  // gives 5.000000e-05 and 1e21 gives 1.000000e+21.
  if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e21)) return fmt::format("{:e}", d);
  return fmt::format("{}", d);
}

void WriteDebug(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      out += "<nil>";
      break;
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case json::kind::int64:
      // Integers go through the same double formatting, so an int64 above 2^53 can print rounded.
      out += DebugNumber(static_cast<double>(v.get_int64()));
      break;
    case json::kind::uint64:
      out += DebugNumber(static_cast<double>(v.get_uint64()));
      break;
    case json::kind::double_:
      out += DebugNumber(v.get_double());
      break;
    case json::kind::string:
      // Texts are written as they are, without quotes or escapes.
      out += v.get_string();
      break;
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ' ';
        first = false;
        WriteDebug(out, item);
      }
      out += ']';
      break;
    }
    case json::kind::object: {
      // Sorting pointers to the members makes the output independent of insertion order without
      // copying any values.
      std::vector<const json::key_value_pair*> members;
      for (const auto& m : v.get_object()) members.push_back(&m);
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      out += "map[";
      bool first = true;
      for (auto* m : members) {
        if (!first) out += ' ';
        first = false;
        out += m->key();
        out += ':';
        WriteDebug(out, m->value());
      }
      out += ']';
      break;
    }
  }
}

}  // namespace

Result<json::value> ParseJson(std::string_view text) {
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  // json::parse accepts nothing after the value except whitespace, so trailing text makes this
  // fail.
  if (ec) return Fail(ec.message());
  return value;
}

Result<json::value> ParseFirstJson(std::string_view text) {
  json::parser parser;
  boost::system::error_code ec;
  // write_some consumes only up to the end of the first complete value, and the bytes after it are
  // never examined.
  parser.write_some(text.data(), text.size(), ec);
  if (ec) return Fail(ec.message());
  return parser.release();
}

std::string Serialize(const json::value& value) {
  std::string out;
  Write(out, value, false, 0);
  return out;
}

std::string SerializeIndented(const json::value& value) {
  std::string out;
  Write(out, value, true, 0);
  return out;
}

std::string DebugForm(const json::value& value) {
  std::string out;
  WriteDebug(out, value);
  return out;
}

std::string_view KindName(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "number";
    case json::kind::string:
      return "string";
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
  }
  return "value";
}

const json::value* FindField(const json::object& object, std::string_view key) {
  // An exact match wins. Only when there is none does the case-insensitive search run, and it
  // returns the first match in member order, so asking for "NAME" with "name" listed before "Name"
  // gives "name".
  if (auto it = object.find(key); it != object.end()) return &it->value();
  for (const auto& member : object) {
    if (EqualsIgnoreCase(member.key(), key)) return &member.value();
  }
  return nullptr;
}

void EraseKeepingOrder(json::object& object, std::string_view key) {
  // An absent key returns at once, so the object is rebuilt only when something is removed.
  if (!object.contains(key)) return;
  // Copying member by member into a new object keeps the remaining order; the old object, which
  // now holds moved-from values, is then replaced.
  json::object rebuilt;
  rebuilt.reserve(object.size());
  for (auto& member : object) {
    if (member.key() != key) rebuilt.emplace(member.key(), std::move(member.value()));
  }
  object = std::move(rebuilt);
}

json::object SortedKeys(const json::object& object) {
  std::vector<const json::key_value_pair*> members;
  for (const auto& m : object) members.push_back(&m);
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  json::object sorted;
  sorted.reserve(members.size());
  for (auto* m : members) sorted.emplace(m->key(), m->value());
  return sorted;
}

std::optional<std::int64_t> AsInteger(const json::value& value) {
  switch (value.kind()) {
    case json::kind::int64:
      return value.get_int64();
    case json::kind::uint64:
      // A uint64 above the int64 maximum, such as 18446744073709551615, is refused instead of
      // wrapping.
      if (value.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(value.get_uint64());
    case json::kind::double_: {
      double d = value.get_double();
      // A double with a fraction, a NaN, or a value outside [-2^63, 2^63) is refused, so 2.5 and
      // 1e19 give nullopt while 3.0 gives 3. The upper bound is exclusive because 2^63 itself does
      // not fit in an int64.
      if (d != std::floor(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> AsNumber(const json::value& value) {
  switch (value.kind()) {
    case json::kind::int64:
      return static_cast<double>(value.get_int64());
    case json::kind::uint64:
      // A uint64 above 2^53 rounds to the nearest double.
      return static_cast<double>(value.get_uint64());
    case json::kind::double_:
      return value.get_double();
    default:
      return std::nullopt;
  }
}

json::value TimeToJson(Time t) {
  return json::value(FormatTime(t));
}

json::value IntListToJson(const std::vector<std::int64_t>& list) {
  json::array array;
  array.reserve(list.size());
  for (auto id : list) array.emplace_back(id);
  return array;
}

void FieldDecoder::Mismatch(std::string_view key, const json::value& value, std::string_view type) {
  // Only the first mismatch is kept, so Status reports the earliest failing field in call order.
  if (!error_.empty()) return;
  // Numbers are shown by value and other kinds by name, so 42 given for a string field yields
  // "cannot unmarshal 42 into field Name of type string".
  std::string shown = value.is_number() ? Serialize(value) : std::string(KindName(value));
  error_ = fmt::format("json: cannot unmarshal {} into field {} of type {}", shown, key, type);
}

FieldDecoder& FieldDecoder::Text(std::string_view key, std::string& out) {
  const json::value* v = FindField(object_, key);
  // A missing key or a null value leaves the target untouched, so defaults set by the caller
  // survive.
  if (!v || v->is_null()) return *this;
  if (!v->is_string()) {
    Mismatch(key, *v, "string");
    return *this;
  }
  out = std::string(v->get_string());
  return *this;
}

FieldDecoder& FieldDecoder::Int(std::string_view key, std::int64_t& out) {
  const json::value* v = FindField(object_, key);
  if (!v || v->is_null()) return *this;
  auto number = AsInteger(*v);
  if (!number) {
    Mismatch(key, *v, "int64");
    return *this;
  }
  out = *number;
  return *this;
}

FieldDecoder& FieldDecoder::Bool(std::string_view key, bool& out) {
  const json::value* v = FindField(object_, key);
  if (!v || v->is_null()) return *this;
  if (!v->is_bool()) {
    Mismatch(key, *v, "bool");
    return *this;
  }
  out = v->get_bool();
  return *this;
}

FieldDecoder& FieldDecoder::Timestamp(std::string_view key, Time& out) {
  const json::value* v = FindField(object_, key);
  if (!v || v->is_null()) return *this;
  if (!v->is_string()) {
    Mismatch(key, *v, "time");
    return *this;
  }
  auto parsed = ParseTime(v->get_string());
  if (!parsed) {
    // A bad time string also counts only when no earlier error has been recorded.
    if (error_.empty())
      error_ = fmt::format("parsing time \"{}\" of field {}: not RFC 3339", v->get_string().c_str(), key);
    return *this;
  }
  out = *parsed;
  return *this;
}

FieldDecoder& FieldDecoder::Object(std::string_view key, std::optional<json::object>& out) {
  const json::value* v = FindField(object_, key);
  // Unlike the scalar setters, an explicit null here clears the field, while a missing key still
  // leaves it unchanged.
  if (!v) return *this;
  if (v->is_null()) {
    out.reset();
    return *this;
  }
  if (!v->is_object()) {
    Mismatch(key, *v, "map");
    return *this;
  }
  out = v->get_object();
  return *this;
}

FieldDecoder& FieldDecoder::IntList(std::string_view key, std::optional<std::vector<std::int64_t>>& out) {
  const json::value* v = FindField(object_, key);
  if (!v) return *this;
  if (v->is_null()) {
    out.reset();
    return *this;
  }
  if (!v->is_array()) {
    Mismatch(key, *v, "[]int64");
    return *this;
  }
  std::vector<std::int64_t> list;
  list.reserve(v->get_array().size());
  for (const auto& item : v->get_array()) {
    auto number = AsInteger(item);
    if (!number) {
      // One element that is not integral, as in [1, 2.5], rejects the whole list and leaves out as
      // it was; the error shows the element, not the array.
      Mismatch(key, item, "int64");
      return *this;
    }
    list.push_back(*number);
  }
  out = std::move(list);
  return *this;
}

FieldDecoder& FieldDecoder::Any(std::string_view key, json::value& out) {
  // Whatever is present is copied, null included; only a missing key keeps the old value.
  if (const json::value* v = FindField(object_, key)) out = *v;
  return *this;
}

common::Status FieldDecoder::Status() const {
  if (error_.empty()) return {};
  return Fail(error_);
}

}  // namespace talvex::common
