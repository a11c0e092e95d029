/*
 * Serializes an audit Event for output; Details is never written, and CreatedDate goes through the
 * shared time encoder.
 */
#include "components/events/event.h"

#include "common/json.h"

namespace talvex::events {

boost::json::object ToJson(const Event& event) {
  boost::json::object out;
  out["AccountId"] = event.AccountId;
  out["Id"] = event.Id;
  out["Type"] = event.Type;
  out["Source"] = event.Source;
  out["Message"] = event.Message;
  out["CreatedDate"] = common::TimeToJson(event.CreatedDate);
  return out;
}

}  // namespace talvex::events
