/*
 * Unit tests for the web request and reply helpers: paging and search parsing, the error, ok and
 * JSON reply writers, JSON body decoding through a caller-supplied decoder, multipart upload
 * extraction, form value lookup, and the Request and Response header and query accessors. Each
 * test builds a request without a socket through MakeRequest, calls one helper directly and
 * compares the result with literal expectations. Table-driven tests wrap each row in SCOPED_TRACE
 * so that a failure names its input. The tests share no state.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "services/web/conventions.h"
#include "web_test_support.h"

namespace talvex::web {
namespace {

using testing::MakeRequest;

TEST(Conventions, PageAndCount) {
  struct Case {
    std::string query;
    std::int64_t page;
    std::int64_t count;
  };
  // The rows set the fallback rules. A value that is not a whole number, overflows int64 or is
  // zero becomes page 1 or count 10, while negative numbers pass through unchanged.
  // Percent-decoding runs before the number is parsed, so %2B4 gives 4, but a raw plus becomes a
  // blank and fails.
  const std::vector<Case> cases = {
      {"", 1, 10},
      {"page=abc&count=-5", 1, -5},
      {"page=3&count=20", 3, 20},
      {"page=0&count=0", 1, 10},
      {"page=-2", -2, 10},
      {"page=%2B4", 4, 10},          // "+4"
      {"page=+4", 1, 10},            // "+" is a blank in a query: " 4"
      {"page=4x&count=1.5", 1, 10},  // not whole numbers
      {"page=99999999999999999999", 1, 10},
      {"page=2&page=5", 2, 10},  // first value counts
      {"count=+-3", 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto request = MakeRequest("GET", "/x?" + c.query);
    // parsePageAndCount returns a pair, unpacked here into page and count.
    auto [page, count] = parsePageAndCount(request);
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(count, c.count);
  }
}

TEST(Conventions, SearchOrderAndGroup) {
  // The %26 decodes to '&' inside the search value, so the query is split on '&' before values are
  // decoded. For both search and group, the first of the repeated values is the one kept.
  auto request = MakeRequest("GET", "/x?search=a+b%26c&order=!name,id&group=one&group=two&search=late");
  auto [search, order, group] = parseSearchAndOrderAndFilter(request);
  EXPECT_EQ(search, "a b&c");
  EXPECT_EQ(order, "!name,id");
  EXPECT_EQ(group, "one");
  // With none of the keys present, the result is three empty strings, not a failure.
  auto empty = parseSearchAndOrderAndFilter(MakeRequest("GET", "/x"));
  EXPECT_EQ(empty, std::make_tuple(std::string(), std::string(), std::string()));
}

TEST(Conventions, ReplyForms) {
  Response error;
  error.SetHeader("Content-Type", "application/json");
  error.SetHeader("Access-Control-Allow-Origin", "*");
  // WriteError replaces the earlier JSON Content-Type, adds nosniff and a trailing newline to the
  // message, and leaves unrelated headers such as the CORS origin in place.
  WriteError(error, 401, "session is not valid");
  EXPECT_EQ(error.status, 401);
  EXPECT_EQ(error.body, "session is not valid\n");
  EXPECT_EQ(error.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(error.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(error.Header("Access-Control-Allow-Origin"), "*");

  Response ok;
  WriteOk(ok);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
  EXPECT_EQ(ok.Header("Content-Type"), "text/plain; charset=utf-8");

  Response json;
  boost::json::object value;
  value["b"] = 1;
  value["a"] = boost::json::array{"x", nullptr};
  ASSERT_TRUE(packBody(json, value));
  EXPECT_EQ(json.status, 200);
  // Keys keep their insertion order ("b" before "a") and are not sorted, and nullptr serializes as
  // null.
  EXPECT_EQ(json.body, R"({"b":1,"a":["x",null]})");
  EXPECT_EQ(json.Header("Content-Type"), "application/json");
}

// The non-empty defaults show which fields a decode actually wrote.
struct Sample {
  std::string Name = "before";
  std::int64_t Size = 1;
};

common::Status DecodeSample(const boost::json::value& value, Sample& sample) {
  if (!value.is_object()) return common::Fail("not an object");
  common::FieldDecoder decoder(value.get_object());
  // Each chained call reads one field, and Status reports the combined outcome after the chain.
  decoder.Text("Name", sample.Name).Int("Size", sample.Size);
  return decoder.Status();
}

TEST(Conventions, UnpackBody) {
  // The inner lambda holds sample by reference, so each sample must outlive its unpackBody call;
  // the block-local samples below do.
  auto decodeInto = [](Sample& sample) {
    return [&sample](const boost::json::value& value) { return DecodeSample(value, sample); };
  };
  {
    Sample sample;
    auto request = MakeRequest("POST", "/x");
    // A literal null body counts as success and leaves the defaults alone, although DecodeSample
    // would refuse a non-object, so the decoder is not reached for null.
    request.body = "null";
    EXPECT_TRUE(unpackBody(request, decodeInto(sample)));
    EXPECT_EQ(sample.Name, "before");
  }
  {
    Sample sample;
    auto request = MakeRequest("POST", "/x");
    // The lower-case "name" still fills Name, and the unknown key is ignored rather than refused.
    request.body = R"({"name": "after", "Unknown": [1, 2]})";
    EXPECT_TRUE(unpackBody(request, decodeInto(sample)));
    EXPECT_EQ(sample.Name, "after");
    EXPECT_EQ(sample.Size, 1);
  }
  // Empty, truncated, wrongly typed, array-shaped and trailing-garbage bodies must each fail with
  // a non-empty message.
  for (std::string body : {"", "{", R"({"Size": "big"})", "[1]", R"({"Name": 1} x)"}) {
    SCOPED_TRACE(body);
    Sample sample;
    auto request = MakeRequest("POST", "/x");
    request.body = body;
    auto status = unpackBody(request, decodeInto(sample));
    // ASSERT stops the iteration before error() would be read on an unexpected success.
    ASSERT_FALSE(status);
    EXPECT_FALSE(status.error().empty());
  }
}

// The body has two parts: a plain field a123 holding "Admin", and a file part named "file". The
// file content holds a line starting with "--" that is not the boundary, so a split on any such
// line would cut the file short.
std::string MultipartBody(const std::string& boundary) {
  return "--" + boundary +
         "\r\n"
         "Content-Disposition: form-data; name=\"a123\"\r\n\r\n"
         "Admin\r\n"
         "--" +
         boundary +
         "\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"my cert.pem\"\r\n"
         "Content-Type: application/x-pem-file\r\n\r\n"
         "line1\r\n--not-the-boundary\r\nline3\r\n"
         "--" +
         boundary + "--\r\n";
}

TEST(Conventions, UploadedFile) {
  auto request = MakeRequest("POST", "/x");
  // The boundary is quoted and the header name is lower case; the test expects both to be handled.
  request.headers.emplace_back("content-type", "multipart/form-data; boundary=\"XyZ\"");
  request.body = MultipartBody("XyZ");
  Response response;
  auto file = handleLoaderFile(response, request);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->name, "my cert.pem");
  // The CRLF before the closing delimiter belongs to the delimiter and is not part of the content.
  EXPECT_EQ(file->content, "line1\r\n--not-the-boundary\r\nline3");
}

TEST(Conventions, UploadFailuresNameTheFileSize) {
  struct Case {
    std::string contentType;
    std::string body;
  };
  // A part with the wrong name, a part with no closing delimiter, a non-multipart type, a missing
  // boundary and a missing type all fail with the same "file size: " prefix.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"other\"; filename=\"x\"\r\n\r\ndata\r\n--B--\r\n"},
      {"multipart/form-data; boundary=B", "--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\ndata"},
      {"application/json", "{}"},
      {"multipart/form-data", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType + " | " + c.body);
    auto request = MakeRequest("POST", "/x");
    request.headers.emplace_back("Content-Type", c.contentType);
    request.body = c.body;
    Response response;
    auto file = handleLoaderFile(response, request);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().starts_with("file size: ")) << file.error();
  }
}

TEST(Conventions, FormValuesPreferTheBody) {
  auto form = MakeRequest("POST", "/x?a123=fromquery&a321=querypass");
  form.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  form.body = "a123=from+body%21";
  // The urlencoded body wins over the query for the same key. Keys absent from the body fall back
  // to the query.
  EXPECT_EQ(FormValue(form, "a123"), "from body!");
  EXPECT_EQ(FormValue(form, "a321"), "querypass");
  EXPECT_EQ(FormValue(form, "missing"), std::nullopt);

  auto multipart = MakeRequest("POST", "/x?a123=fromquery");
  multipart.headers.emplace_back("Content-Type", "multipart/form-data; boundary=XyZ");
  multipart.body = MultipartBody("XyZ");
  // Multipart fields count as form values, and here too the body wins over the query.
  EXPECT_EQ(FormValue(multipart, "a123"), "Admin");
  // A file part is no form value.
  EXPECT_EQ(FormValue(multipart, "file"), std::nullopt);

  // A JSON body is not a form.
  auto json = MakeRequest("POST", "/x?a123=fromquery");
  json.headers.emplace_back("Content-Type", "application/json");
  json.body = R"({"a123": "json"})";
  // The JSON body is not read, so the query value is returned.
  EXPECT_EQ(FormValue(json, "a123"), "fromquery");
}

TEST(HttpTypes, HeadersAndQuery) {
  Request request = MakeRequest("GET", "/x?a=1&b=%zz&b=2&c&=5&d=%20x+y");
  request.headers = {{"X-Remote-IP", "1.2.3.4"}, {"x-remote-ip", "5.6.7.8"}};
  // Header lookup ignores case and returns the first of duplicate entries.
  EXPECT_EQ(request.Header("x-REMOTE-ip"), "1.2.3.4");
  EXPECT_TRUE(request.HasHeader("X-REMOTE-IP"));
  EXPECT_FALSE(request.HasHeader("Cookie"));
  EXPECT_EQ(request.Query("a"), "1");
  EXPECT_EQ(request.Query("b"), "2");  // a malformed value is skipped
  // A key with no '=' yields an empty string, not nullopt, and the '+' and %20 both decode to
  // blanks.
  EXPECT_EQ(request.Query("c"), "");
  EXPECT_EQ(request.Query("d"), " x y");
  EXPECT_EQ(request.Query("e"), std::nullopt);

  Response response;
  response.AddHeader("Set-Cookie", "a=1");
  response.AddHeader("set-cookie", "b=2");
  response.SetHeader("SET-COOKIE", "c=3");
  // SetHeader replaces every entry whose name matches regardless of case, so the two added cookies
  // collapse into one.
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.Header("Set-Cookie"), "c=3");

  // With false as the second argument, '+' stays a plus. A short or non-hex escape returns
  // nullopt.
  EXPECT_EQ(PercentDecode("%41%2f+", false), "A/+");
  EXPECT_EQ(PercentDecode("%4", false), std::nullopt);
  EXPECT_EQ(PercentDecode("%G0", false), std::nullopt);
}

}  // namespace
}  // namespace talvex::web
