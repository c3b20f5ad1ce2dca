#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/text.h"
#include "json/record.h"

namespace zarvick {

/// What one transcript says about the sessions that it continues, resumes or forks. It is stored as it is, because
/// those sessions are often not in the store yet; continuity/reconcile.h turns it into edges when it can.
/// Its lists are distinct and in order of first appearance.
struct ContinuityEvidence {
  template <class T>
  using ByTarget = std::map<std::string, T, std::less<>>;

  std::string source;
  /// The transcript's path, as valid UTF-8.
  std::string locator;
  /// The session that the records belong to.
  std::string session_id;
  /// The session that the file stands for by its name.
  std::optional<std::string> file_session_id;
  /// The parent record of the first user record.
  std::optional<std::string> first_parent_uuid;
  std::optional<int64_t> first_ts_ms;
  std::vector<std::string> in_log_session_ids;
  bool has_resume_marker = false;
  std::optional<std::string> resume_target;
  std::vector<std::string> explicit_continuation_targets;
  std::vector<std::string> explicit_fork_targets;
  /// The key that named a target, and the time of the record that first did.
  ByTarget<std::string> explicit_fork_refs;
  ByTarget<int64_t> explicit_continuation_ts_ms;
  ByTarget<int64_t> explicit_fork_ts_ms;
  std::optional<std::string> explicit_source_session_id;
  std::optional<std::string> source_version;

  /// The id, if it names a session other than this one.
  TextView other_session(TextView id) const { return non_empty(id) && *id != session_id ? id : std::nullopt; }

  /// The session that the transcript claims to come from: its explicit source, else the session of its records when
  /// the file stands for another.
  TextView origin_session_id() const {
    if (other_session(explicit_source_session_id)) return explicit_source_session_id;
    return file_session_id && *file_session_id != session_id ? TextView(session_id) : std::nullopt;
  }

  RECORD_FIELDS(source, locator, session_id, file_session_id, first_parent_uuid, first_ts_ms, in_log_session_ids,
                has_resume_marker, resume_target, explicit_continuation_targets, explicit_fork_targets,
                explicit_fork_refs, explicit_continuation_ts_ms, explicit_fork_ts_ms, explicit_source_session_id,
                source_version)
  static constexpr json::Form JSON_FORM{
      .array_form = true, .defaulted = "explicit_fork_refs, explicit_continuation_ts_ms, explicit_fork_ts_ms"};
  bool operator==(const ContinuityEvidence&) const = default;
};

}  // namespace zarvick
