/*
 * Builds the JSON object of one per-agent sample; Details is copied as it stands and CreatedDate
 * goes through the shared time encoder.
 */
#include "components/statistics/statistic.h"

#include "common/json.h"

namespace talvex::statistics {

boost::json::object ToJson(const Statistic& statistic) {
  boost::json::object out;
  out["Id"] = statistic.Id;
  out["AgentId"] = statistic.AgentId;
  out["Type"] = statistic.Type;
  out["Details"] = statistic.Details;
  out["CreatedDate"] = common::TimeToJson(statistic.CreatedDate);
  return out;
}

}  // namespace talvex::statistics
