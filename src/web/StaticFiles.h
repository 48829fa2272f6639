#pragma once
// Which file of the site's folder a request path names. A request never
// reaches a file outside that folder: encoded or plain "..", encoded NUL
// and control characters are refused, and the path is resolved through
// every link and must still lie inside the folder. Stateless.

#include <optional>
#include <string>

// The request path as sent (still percent-encoded), strictly decoded:
// nullopt when it does not begin with '/', holds a broken escape, or
// decodes to NUL or another control character.
std::optional<std::string> DecodeRequestPath(const std::string& raw);

// The regular file that decoded request `path` names inside `rootFolder`
// (already resolved, no trailing '/'), itself resolved; "/" names
// "index.html". nullopt when a segment is "." or "..", or the resolved file
// is missing, is no regular file, or lies outside the folder.
std::optional<std::string> ResolveStaticFile(const std::string& rootFolder,
                                             const std::string& path);
