#pragma once
// The embedded web trees: the viewer under /remote and the admin application
// under / (every path that names no file gets the admin index.html).
#include <string_view>

#include "services/web/http_types.h"

namespace talvex::common {
struct EmbeddedFile;
}

namespace talvex::web {

// Writes an embedded file: content type, ETag (304 on If-None-Match), and the
// gzip copy when the client accepts gzip.
void ServeEmbedded(const Request& request, Response& response, const common::EmbeddedFile& file);

// Prefix /remote: the embedded file of the same path, or 404.
Handler RemoteFiles();
// Prefix /: admin/<path> when it is a file, otherwise admin/index.html.
Handler AdminApp();

}  // namespace talvex::web
