#pragma once
// JSON helpers shared by every record's encoder and decoder.
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/time.h"

namespace talvex::common {

namespace json = boost::json;

// Parses one JSON text (the whole input must be one value).
Result<json::value> ParseJson(std::string_view text);
// Parses the first JSON value of the input; trailing bytes are ignored.
Result<json::value> ParseFirstJson(std::string_view text);

// Compact form (no spaces, no trailing line break).
std::string Serialize(const json::value& value);
// One tab per level of indentation, no trailing line break.
std::string SerializeIndented(const json::value& value);
// Debug form of a decoded value: map[k:v ...] with sorted keys, [a b], bare texts.
std::string DebugForm(const json::value& value);
// The kind of a value in decoder errors: "string", "number", "object", ...
std::string_view KindName(const json::value& value);

// A key matches exactly or, failing that, without regard to letter case.
const json::value* FindField(const json::object& object, std::string_view key);
// Removes a key while keeping the order of the other members.
void EraseKeepingOrder(json::object& object, std::string_view key);
// Copy of an object with its keys in ascending order.
json::object SortedKeys(const json::object& object);

// Decodes fields of one object into an existing record. A key present with
// the right type replaces the field; an absent key (or null for scalars)
// leaves it; a value of the wrong type leaves it and records an error, and
// decoding of the other fields goes on. Status() gives the first error.
class FieldDecoder {
 public:
  explicit FieldDecoder(const json::object& object) : object_(object) {}

  FieldDecoder& Text(std::string_view key, std::string& out);
  FieldDecoder& Int(std::string_view key, std::int64_t& out);
  FieldDecoder& Bool(std::string_view key, bool& out);
  FieldDecoder& Timestamp(std::string_view key, Time& out);
  // null empties (nullopt); an object replaces.
  FieldDecoder& Object(std::string_view key, std::optional<json::object>& out);
  // null empties (nullopt); an array of integral numbers replaces.
  FieldDecoder& IntList(std::string_view key, std::optional<std::vector<std::int64_t>>& out);
  // Any value, null included, replaces.
  FieldDecoder& Any(std::string_view key, json::value& out);

  common::Status Status() const;
  bool Ok() const { return error_.empty(); }

 private:
  void Mismatch(std::string_view key, const json::value& value, std::string_view type);
  const json::object& object_;
  std::string error_;
};

// Integral numbers only (an int64, a uint64 in range, or a double with no fraction).
std::optional<std::int64_t> AsInteger(const json::value& value);
// Any number as a double.
std::optional<double> AsNumber(const json::value& value);

json::value TimeToJson(Time t);
json::value IntListToJson(const std::vector<std::int64_t>& list);

}  // namespace talvex::common
