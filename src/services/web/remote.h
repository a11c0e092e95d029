#pragma once
// The viewer's WebSocket /socket: the Origin rule, the token handler and the
// hand-over of the upgraded connection to the VNC proxy.
#include <memory>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "services/vncproxy/proxy.h"
#include "services/web/http_types.h"

namespace talvex::web {

// A proxy instance with the info and debug lines on, over the process logger.
std::shared_ptr<vncproxy::Proxy> newVNCProxy();

// The query value "token"; "no token provided" when it is empty or the text
// undefined (what the viewer page sends when its own address had none).
common::Result<std::string> vncTokenHandler(const Request& request);

// True when an Origin header value parses as an absolute URL or an absolute path.
bool OriginIsUrl(std::string_view origin);

// Route handler of /socket: 403 with an empty body without a usable Origin,
// otherwise the upgrade to the proxy's WebSocket session.
Handler HandleVNCSocket(std::shared_ptr<vncproxy::Proxy> proxy);

}  // namespace talvex::web
