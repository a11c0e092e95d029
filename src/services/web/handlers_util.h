#pragma once
// Small steps that several handler areas share.
#include <cstdint>
#include <string_view>

#include "common/errors.h"
#include "services/web/http_types.h"

namespace talvex::web {

// A decimal integer with an optional sign, the whole text; anything else
// (empty, blanks, overflow) counts as 0.
std::int64_t ParseDecimalOrZero(std::string_view text);

// The answer to a body that cannot be decoded: logs "couldn't unpack body: %s"
// and replies 406 "couldn't unpack body".
void RefuseBody(Response& response, const common::Error& error);

}  // namespace talvex::web
