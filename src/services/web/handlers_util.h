#pragma once
// Small steps that several handler areas share.
#include "common/errors.h"
#include "services/web/http_types.h"

namespace talvex::web {

// The answer to a body that cannot be decoded: logs "couldn't unpack body: %s"
// and replies 406 "couldn't unpack body".
void RefuseBody(Response& response, const common::Error& error);

}  // namespace talvex::web
