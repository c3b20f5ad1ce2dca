/*
 * Gathers, record by record, which session a transcript belongs to and which one it resumes,
 * continues or forks. All progress lives in `evidence` and `first_user_seen`, so a caller that
 * keeps both can stop after any record and go on later. The finishing step takes the evidence by
 * value and fills in what comes from the path.
 */
#include "providers/claude/continuity_fold.h"

#include "base/text.h"
#include "ingest/content_text.h"
#include "json/timestamp.h"
#include "providers/claude/control_text.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/format.h"

namespace zarvick::claude {
namespace {

/// A target keeps the time of the first record that names it.
void note_target(std::vector<std::string>& targets, ContinuityEvidence::ByTarget<int64_t>& times, TextView target,
                 const json::Value& record) {
  // A target whose first record has no readable time stays without one, since later mentions
  // return here.
  if (!target || contains(targets, *target)) return;
  targets.emplace_back(*target);
  if (const auto time = json_timestamp_ms(record)) times[targets.back()] = *time;
}

struct TypedCommand {
  std::string_view name;
  std::string_view arguments;
};

/// A slash command, as the client tags it or as the user typed it.
std::optional<TypedCommand> typed_command(std::string_view text) {
  const bool is_tagged = control_text_kind(text) == ControlKind::SlashCommandInvocation;
  if (const TextView tagged = is_tagged ? extract_tag_text(text, "command-name") : std::nullopt) {
    std::string_view name = trim(*tagged);
    while (name.starts_with('/')) name.remove_prefix(1);
    // Leading slashes are dropped, so a tagged "/resume" gives the name "resume"; missing
    // arguments count as empty.
    return TypedCommand{name, extract_tag_text(text, "command-args").value_or("")};
  }
  if (!text.starts_with('/')) return std::nullopt;
  const std::string_view word = first_word(text);
  // For "/resume abc" the name is "resume" and the arguments are " abc", with the space that the
  // caller trims off.
  return TypedCommand{word.substr(1), text.substr(word.size())};
}

void note_resume_command(ContinuityEvidence& evidence, const json::Value& record) {
  const std::string text = split_system_reminder(message_text(record).value_or("")).visible;
  const auto command = typed_command(text);
  if (!command || !is_one_of(to_lower(command->name), {"continue", "resume"})) return;
  evidence.has_resume_marker = true;
  // A bare "/resume" sets the marker but leaves the target open for a later command to fill.
  if (!evidence.resume_target) evidence.resume_target = non_empty(first_word(trim_start(command->arguments)));
}

}  // namespace

void fold_claude_continuity_line(ContinuityEvidence& evidence, bool& first_user_seen, const json::Value& record) {
  // Here the last record wins, while the other single values keep the first one found.
  if (const TextView id = either_spelling(record, "fileSessionId", "file_session_id")) evidence.file_session_id = id;
  if (const TextView id = either_spelling(record, "sessionId", "session_id")) {
    push_distinct_trimmed(evidence.in_log_session_ids, id);
    if (!evidence.first_ts_ms) evidence.first_ts_ms = json_timestamp_ms(record);
  }
  if (!evidence.source_version) evidence.source_version = either_spelling(record, "version", "source_version");
  note_target(evidence.explicit_continuation_targets, evidence.explicit_continuation_ts_ms,
              either_spelling(record, "continuedFromSessionId", "continued_from_session_id"), record);
  note_target(evidence.explicit_fork_targets, evidence.explicit_fork_ts_ms,
              either_spelling(record, "forkSessionId", "fork_session_id"), record);
  if (!evidence.explicit_source_session_id) {
    evidence.explicit_source_session_id = either_spelling(record, "sourceSessionId", "source_session_id");
  }

  if (record["type"] != "user" || is_sidechain(record)) return;
  // The flag is set even when this record has no parent, so a later record's parent is never taken
  // instead.
  if (!std::exchange(first_user_seen, true)) {
    evidence.first_parent_uuid = either_spelling(record, "parentUuid", "parent_uuid");
  }
  note_resume_command(evidence, record);
}

std::optional<ContinuityEvidence> finish_claude_continuity(ContinuityEvidence evidence, std::string_view path) {
  if (evidence.in_log_session_ids.empty()) return std::nullopt;
  evidence.source = SOURCE;
  evidence.locator = utf8_lossy(path);
  evidence.session_id = evidence.in_log_session_ids.front();
  // The file's own name stands in only when no record gave a file session.
  if (!evidence.file_session_id) evidence.file_session_id = transcript_stem(path);
  return evidence;
}

}  // namespace zarvick::claude
