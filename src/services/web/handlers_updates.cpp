#include "services/web/handlers_updates.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/limits.h"
#include "common/log.h"
#include "common/options.h"
#include "services/web/conventions.h"
#include "services/web/support_client.h"

namespace talvex::web {

namespace json = boost::json;

namespace {

// The support server's list: a JSON array of objects, the objects unread.
common::Result<json::array> DecodeUpdateList(std::string_view body) {
  auto parsed = common::ParseJson(body);
  if (!parsed) return common::Fail(parsed.error());
  if (!parsed->is_array()) {
    return common::Fail(fmt::format("cannot decode {} into a list of updates", common::KindName(*parsed)));
  }
  for (const auto& item : parsed->get_array()) {
    if (!item.is_object()) {
      return common::Fail(fmt::format("cannot decode {} into an update", common::KindName(item)));
    }
  }
  return std::move(parsed->get_array());
}

}  // namespace

boost::asio::awaitable<void> HandleGetAvailableUpdates(Request& request, Response& response,
                                                       const std::string&, const users::User&) {
  // The support server answers under the same path and query as ours.
  std::string url = common::GetOptions()->SupportServerUrl + request.path;
  if (!request.query.empty()) url += "?" + request.query;

  auto reply = co_await support::Get(std::move(url), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         common::limits::kSupportRequestTimeout));
  if (!reply) {
    common::LogError("support request: {}", reply.error());
    WriteError(response, 500, "support is not available");
    co_return;
  }
  if (reply->status != 200) {
    common::LogError("unknown response: {}", reply->statusLine);
    WriteError(response, 500, "support server error");
    co_return;
  }
  auto list = DecodeUpdateList(reply->body);
  if (!list) {
    common::LogError("support body: {}", list.error());
    WriteError(response, 500, "support server error");
    co_return;
  }
  (void)packBody(response, *list);
}

}  // namespace talvex::web
