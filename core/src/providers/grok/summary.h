#pragma once

#include <optional>
#include <string>

#include "base/text.h"
#include "providers/grok/directory.h"

namespace zarvick::grok {

/// What "summary.json" says of a session or, where it is silent, the session's path.
struct Summary {
  /// The absent value when there is no such file.
  json::Value document = json::Value::absent();
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  std::optional<std::string> session_kind;
  std::optional<std::string> title;
  std::optional<int64_t> created_ms;
  std::optional<int64_t> updated_ms;

  /// The model, under any of the names that it has had.
  TextView model() const;
};

/// Fails for a summary that is no JSON, since the directory's name may not be the session's id.
Result<Summary> read_summary(const SessionDirectory& session);

}  // namespace zarvick::grok
