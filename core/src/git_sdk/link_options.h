#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace zarvick {

/// Which session to link to which repository.
struct GitLinkOptions {
  std::string repo;  ///< Any directory inside the working tree.
  std::string session_id;
  std::optional<std::string> source;  ///< Needed only when several sources know the session id.
  std::string db_path;
  std::optional<std::string> pr_url;

  RECORD_FIELDS(repo, session_id, source, db_path, pr_url)
  static constexpr json::Form JSON_FORM{.camel_case = true, .array_form = true};
};

/// From a JSON object, or an array of the five values.
Result<GitLinkOptions> parse_git_link_options(std::string_view text);

/// The source under which the store knows the session. Creates a store that is missing.
Result<std::string> resolve_link_session(const GitLinkOptions& options);

}  // namespace zarvick
