/*
 * Converts account records to and from JSON objects. AccountToJson writes the five fields, with
 * times through TimeToJson, and DecodeAccount fills an existing record from an object through a
 * chained FieldDecoder and returns that decoder's status.
 */
#include "components/accounts/account.h"

#include "common/json.h"

namespace talvex::accounts {

boost::json::object AccountToJson(const Account& account) {
  boost::json::object out;
  out["Id"] = account.Id;
  out["Name"] = account.Name;
  out["Note"] = account.Note;
  out["CreatedDate"] = common::TimeToJson(account.CreatedDate);
  out["UpdatedDate"] = common::TimeToJson(account.UpdatedDate);
  return out;
}

common::Status DecodeAccount(const boost::json::value& value, Account& account) {
  // A value that is not an object is refused with an error naming the JSON kind found, and the
  // record is left untouched.
  if (!value.is_object())
    return common::Fail("cannot decode " + std::string(common::KindName(value)) + " into account");
  common::FieldDecoder decoder(value.get_object());
  decoder.Text("Id", account.Id)
      .Text("Name", account.Name)
      .Text("Note", account.Note)
      .Timestamp("CreatedDate", account.CreatedDate)
      .Timestamp("UpdatedDate", account.UpdatedDate);
  return decoder.Status();
}

}  // namespace talvex::accounts
