/*
 * Turns a notification into the forms the web service hands out: a display name for its type code
 * and a JSON object whose creation time goes through the shared time encoder.
 */
#include "components/notifications/notification.h"

#include "common/json.h"

namespace talvex::notifications {

std::string_view TypeName(std::int64_t type) {
  switch (type) {
    case kTypeHelpMe:
      return "HelpMe";
    case kTypeAlert:
      return "Alert";
    // Any code outside the two kinds lands here, including the 0 that unknown stored values read
    // back as.
    default:
      return "unknown";
  }
}

boost::json::object ToJson(const Notification& notification) {
  boost::json::object out;
  out["Id"] = notification.Id;
  out["AgentId"] = notification.AgentId;
  out["Type"] = notification.Type;
  out["Level"] = notification.Level;
  out["Message"] = notification.Message;
  out["Done"] = notification.Done;
  out["CreatedDate"] = common::TimeToJson(notification.CreatedDate);
  return out;
}

}  // namespace talvex::notifications
