#pragma once
// The reply of every paged list: {"Total", "Page", "Count", "Data"}, the
// records written with their own encoders.
#include <boost/json.hpp>

#include "components/listing.h"

namespace talvex::web {

template <class T>
boost::json::object PagerToJson(const components::ListResult<T>& result) {
  boost::json::array data;
  data.reserve(result.Data.size());
  for (const auto& item : result.Data) data.push_back(boost::json::value_from(item));
  boost::json::object pager;
  pager["Total"] = result.Total;
  pager["Page"] = result.Page;
  pager["Count"] = result.Count;
  pager["Data"] = std::move(data);
  return pager;
}

}  // namespace talvex::web
