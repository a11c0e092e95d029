/*
 * Converts connection definitions to and from JSON objects for the connections registry's stored
 * list and for responses. ConnectionToJson writes every field, while DecodeConnection fills a
 * record the caller supplies through a chained field decoder and reports any problem through the
 * decoder's status.
 */
#include "components/connections/connection.h"

#include "common/json.h"

namespace talvex::connections {

boost::json::object ConnectionToJson(const Connection& c) {
  boost::json::object out;
  out["Id"] = c.Id;
  // An empty AccountId produces no key at all, so loadConnections later reads it as empty and
  // gives the record the default account.
  if (!c.AccountId.empty()) out["AccountId"] = c.AccountId;
  out["Name"] = c.Name;
  out["Type"] = c.Type;
  out["Address"] = c.Address;
  out["Enabled"] = c.Enabled;
  out["AccountSaved"] = c.AccountSaved;
  out["AccountUsername"] = c.AccountUsername;
  // The password goes out exactly as it is held; only copies passed through MakePublic carry the
  // mask.
  out["AccountPassword"] = c.AccountPassword;
  out["AccountDomain"] = c.AccountDomain;
  out["AutoConnect"] = c.AutoConnect;
  out["Note"] = c.Note;
  if (c.Extra) {
    out["Extra"] = *c.Extra;
  } else {
    out["Extra"] = nullptr;
  }
  out["CreatedDate"] = common::TimeToJson(c.CreatedDate);
  out["UpdatedDate"] = common::TimeToJson(c.UpdatedDate);
  out["Custom"] = c.Custom;
  return out;
}

common::Status DecodeConnection(const boost::json::value& value, Connection& c) {
  if (!value.is_object()) {
    // A value that is not an object fails at once, with its JSON kind in the message, and c is
    // left untouched.
    return common::Fail("cannot decode " + std::string(common::KindName(value)) + " into connection");
  }
  common::FieldDecoder decoder(value.get_object());
  decoder.Int("Id", c.Id)
      .Text("AccountId", c.AccountId)
      .Text("Name", c.Name)
      .Text("Type", c.Type)
      .Text("Address", c.Address)
      .Bool("Enabled", c.Enabled)
      .Bool("AccountSaved", c.AccountSaved)
      .Text("AccountUsername", c.AccountUsername)
      .Text("AccountPassword", c.AccountPassword)
      .Text("AccountDomain", c.AccountDomain)
      .Bool("AutoConnect", c.AutoConnect)
      .Text("Note", c.Note)
      .Object("Extra", c.Extra)
      .Timestamp("CreatedDate", c.CreatedDate)
      .Timestamp("UpdatedDate", c.UpdatedDate)
      .Bool("Custom", c.Custom);
  return decoder.Status();
}

}  // namespace talvex::connections
