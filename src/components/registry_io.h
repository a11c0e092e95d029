#pragma once
// Loading and handing over the registries' list documents.
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common/json.h"
#include "common/log.h"

namespace talvex::components {

// Decodes the document name as a list of records. Nothing when the archive
// has no such document or it is not a list ("error loading %s: %s" for the
// latter). An element that is not an object is left out and a field of the
// wrong type is left at its default; both are logged the same way, and the
// rest of the document is still used.
template <class T, class Decode>
std::optional<std::vector<T>> LoadRecordList(const std::string& name, Decode decode) {
  auto document = common::LoadInternalFile(name);
  if (!document || document->is_null()) return std::nullopt;
  if (!document->is_array()) {
    common::LogError("error loading {}: cannot decode {} into a list", name, common::KindName(*document));
    return std::nullopt;
  }
  std::vector<T> list;
  list.reserve(document->get_array().size());
  for (const auto& element : document->get_array()) {
    if (!element.is_object()) {
      if (!element.is_null()) {
        common::LogError("error loading {}: cannot decode {} into a record", name, common::KindName(element));
      }
      continue;
    }
    T record;
    if (auto status = decode(element, record); !status)
      common::LogError("error loading {}: {}", name, status.error());
    list.push_back(std::move(record));
  }
  return list;
}

// Encodes a snapshot and hands it to the archive.
template <class T, class Encode>
void SaveRecordList(const std::string& name, const std::vector<T>& list, Encode encode) {
  boost::json::array array;
  array.reserve(list.size());
  for (const auto& record : list) array.emplace_back(encode(record));
  common::SaveInternalFile(name, boost::json::value(std::move(array)));
}

}  // namespace talvex::components
