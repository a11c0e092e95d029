/*
 * Replies to an undecodable request body: logs the error, sends 406 without its text.
 */
#include "services/web/handlers_util.h"

#include "common/log.h"
#include "services/web/conventions.h"

namespace talvex::web {

void RefuseBody(Response& response, const common::Error& error) {
  common::LogError("couldn't unpack body: {}", error);
  WriteError(response, 406, "couldn't unpack body");
}

}  // namespace talvex::web
