#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvick {

/// A letter, then letters, digits, "+", "-" and ".".
bool is_url_scheme(std::string_view scheme);

/// "host/path" for "user@host:path" or "scheme://host/path": the host in lower case, without credentials, port,
/// trailing "/" or ".git". Absent for anything else, such as a local path.
std::optional<std::string> git_remote_project_key(std::string_view url);

}  // namespace zarvick
