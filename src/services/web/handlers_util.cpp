#include "services/web/handlers_util.h"

#include <charconv>

#include "common/log.h"
#include "services/web/conventions.h"

namespace talvex::web {

std::int64_t ParseDecimalOrZero(std::string_view text) {
  bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.starts_with('-'))) return 0;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

void RefuseBody(Response& response, const common::Error& error) {
  common::LogError("couldn't unpack body: {}", error);
  WriteError(response, 406, "couldn't unpack body");
}

}  // namespace talvex::web
