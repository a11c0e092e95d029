// The agents' wire format: encoding, tolerant decoding, and the conversion of
// an agent's own connection list.
#include "services/web/agent_message.h"

#include <gtest/gtest.h>

namespace json = boost::json;
using talvex::web::DecodeMessage;
using talvex::web::EncodeMessage;

// The encoded text puts id first, then action, then data only when data is given, and ends with a
// single line feed.
TEST(AgentMessage, EncodesKeysInOrderWithTrailingLineFeed) {
  EXPECT_EQ(EncodeMessage(123456, "ping"), "{\"id\":123456,\"action\":\"ping\"}\n");
  json::value data = json::object{{"type", "remote"}, {"version", "2.0"}};
  EXPECT_EQ(EncodeMessage(999998, "update", &data),
            "{\"id\":999998,\"action\":\"update\",\"data\":{\"type\":\"remote\",\"version\":\"2.0\"}}\n");
  json::value text = "a \"quoted\" name";
  EXPECT_EQ(EncodeMessage(100000, "delCertificate", &text),
            "{\"id\":100000,\"action\":\"delCertificate\",\"data\":\"a \\\"quoted\\\" name\"}\n");
  // What the server writes reads back unchanged.
  auto back = DecodeMessage(EncodeMessage(100000, "delCertificate", &text));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Id, 100000);
  EXPECT_EQ(back->Action, "delCertificate");
  // Data compares equal to the original JSON value, so string escapes survive the round trip.
  EXPECT_EQ(*back->Data, text);
}

TEST(AgentMessage, DecodesWhatAgentsSend) {
  struct Case {
    const char* input;
    std::int64_t id;
    const char* action;
    const char* data;  // JSON text, or nullptr for no data
  };
  // A missing id decodes as 0, as the null-data case shows. Data of any JSON kind, an array for
  // example, is kept exactly as it was sent.
  const Case cases[] = {
      {R"({"id":5,"action":"status","data":{"mem":12.9}})", 5, "status", R"({"mem":12.9})"},
      {R"({"ID":7,"Action":"ping"})", 7, "ping", nullptr},           // keys without regard to case
      {R"({"id":3.0,"action":"pong"})", 3, "pong", nullptr},         // integral double
      {R"({"action":"ping","data":null})", 0, "ping", nullptr},      // null data is no data
      {R"({"id":1,"action":"x","extra":true})", 1, "x", nullptr},    // unknown keys ignored
      {"{\"id\":2,\"action\":\"ping\"}\n", 2, "ping", nullptr},      // our own line feed
      {R"({"id":4,"action":"a"} trailing bytes)", 4, "a", nullptr},  // first value only
      {R"({"id":9,"action":"setConnections","data":[1,"two"]})", 9, "setConnections", R"([1,"two"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto message = DecodeMessage(c.input);
    // Printing message.error() shows the decoder's reason when a case fails.
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->Id, c.id);
    EXPECT_EQ(message->Action, c.action);
    if (c.data) {
      ASSERT_TRUE(message->Data);
      // Data is compared as parsed JSON, so a value such as 12.9 must come through decoding
      // unchanged.
      EXPECT_EQ(*message->Data, json::parse(c.data));
    } else {
      EXPECT_FALSE(message->Data);
    }
  }
}

TEST(AgentMessage, RefusesMessagesThatBreakTheFormat) {
  // Each input breaks one rule: text that is not JSON or is invalid bytes, a top-level value that
  // is not an object, an id that is fractional, a string or too large for an integer, an action
  // that is not a string, or empty input.
  const std::string cases[] = {
      "not json",
      std::string("\x00\xff\xfe\x01garbage", 11),
      R"([1,2,3])",
      R"("text")",
      R"({"id":12.5,"action":"ping"})",
      R"({"id":"12","action":"ping"})",
      R"({"id":1e30,"action":"ping"})",
      R"({"id":1,"action":5})",
      R"({"id":1,"action":{"a":1}})",
      "",
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(DecodeMessage(input));
  }
}

TEST(AgentMessage, MapperKeepsOnePlacePerElement) {
  // The second and third elements do not decode, yet mapper still yields a record for each, so
  // positions in the result match positions in the list.
  json::array list{
      json::object{{"Name", "desk"}, {"Type", "vnc"}, {"Address", "10.0.0.2:5900"}, {"Enabled", true}},
      "not an object", json::object{{"Name", 5}},  // wrong type: does not decode
  };
  auto records = talvex::web::mapper(list);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Name, "desk");
  EXPECT_EQ(records[0].Type, "vnc");
  EXPECT_EQ(records[0].Address, "10.0.0.2:5900");
  EXPECT_TRUE(records[0].Enabled);
  for (int i : {1, 2}) {
    // Elements that fail to decode come back as empty default records rather than being dropped.
    EXPECT_TRUE(records[i].Name.empty());
    EXPECT_TRUE(records[i].Type.empty());
  }
}
