#pragma once
// Files compiled into the binary (web assets, SQL scripts); see scripts/embed.py.
#include <span>
#include <string_view>

namespace talvex::common {

struct EmbeddedFile {
  std::string_view path;  // "admin/index.html", "remote/view.html", "sql/version_1.sql"
  std::string_view contentType;
  std::string_view data;
  std::string_view gzip;  // empty when not worth compressing
  std::string_view etag;  // quoted strong ETag
};

const EmbeddedFile* FindEmbedded(std::string_view path);
std::span<const EmbeddedFile> AllEmbedded();

}  // namespace talvex::common
