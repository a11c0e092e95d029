/*
 * Converts group records to and from JSON for the groups registry. Optional parts are written only
 * when they hold something, and decoding uses a chained field decoder that reports problems
 * through its status.
 */
#include "components/groups/group.h"

#include "common/json.h"

namespace talvex::groups {

boost::json::object GroupToJson(const Group& group) {
  boost::json::object out;
  out["Name"] = group.Name;
  if (!group.AccountId.empty()) out["AccountId"] = group.AccountId;
  out["CreatedDate"] = common::TimeToJson(group.CreatedDate);
  out["UpdatedDate"] = common::TimeToJson(group.UpdatedDate);
  // A map that is present but empty is left out too, so it reads back as absent rather than empty.
  if (group.Settings && !group.Settings->empty()) out["Settings"] = *group.Settings;
  if (group.Connections && !group.Connections->empty()) {
    out["Connections"] = common::IntListToJson(*group.Connections);
  }
  return out;
}

common::Status DecodeGroup(const boost::json::value& value, Group& group) {
  if (!value.is_object())
    return common::Fail("cannot decode " + std::string(common::KindName(value)) + " into group");
  common::FieldDecoder decoder(value.get_object());
  decoder.Text("Name", group.Name)
      .Text("AccountId", group.AccountId)
      .Timestamp("CreatedDate", group.CreatedDate)
      .Timestamp("UpdatedDate", group.UpdatedDate)
      .Object("Settings", group.Settings)
      .IntList("Connections", group.Connections);
  return decoder.Status();
}

}  // namespace talvex::groups
