#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "continuity/evidence.h"
#include "json/record.h"
#include "providers/kit/inherited.h"

namespace zarvick::claude {

/// The latest name of each kind that a transcript gives its session.
struct ClaudeTitles {
  std::optional<std::string> custom;
  std::optional<std::string> ai;
  std::optional<std::string> agent_name;

  /// The user's own title, else the model's, else the agent's name.
  std::optional<std::string> title() const { return first_present(custom, ai, agent_name); }

  RECORD_FIELDS(custom, ai, agent_name)
  static constexpr json::Form JSON_FORM{.array_form = true, .omitted = "*"};
};

void parse_claude_title_record(ClaudeTitles& titles, const json::Value& record);

/// Whether the line can hold a title record; far cheaper than parsing it.
bool line_mentions_title_record(std::string_view line);

/// Whose a transcript is and what it is about, as far as its records have been folded.
struct ClaudeMetaFold {
  /// A subagent's records name the session that it works for.
  std::optional<std::string> session_id;
  /// The hosted session of which this one is the local copy.
  std::optional<std::string> remote_session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  /// The times of the first and the latest record, which need not be the smallest and the largest.
  std::optional<int64_t> first_ts;
  std::optional<int64_t> last_ts;
  std::optional<std::string> last_assistant_text;
  std::optional<std::string> first_prompt;
  ClaudeTitles titles;
  /// The records that name a session and say whether they belong to a sidechain, and those of them that do.
  uint64_t identified_records = 0;
  uint64_t sidechain_records = 0;
  std::optional<std::string> agent_id;
  ContinuityEvidence continuity;
  bool continuity_first_user_seen = false;
  bool continuity_any = false;
  bool conflicting_session_ids = false;
  /// A fork's copies of its parent's records, by their offsets in the file.
  kit::InheritedPart inherited;

  RECORD_FIELDS(session_id, remote_session_id, cwd, git_branch, first_ts, last_ts, last_assistant_text, first_prompt,
                titles, identified_records, sidechain_records, agent_id, continuity, continuity_first_user_seen,
                continuity_any, conflicting_session_ids, inherited)
  static constexpr json::Form JSON_FORM{.defaulted = "*",
                                        .omitted =
                                            "session_id, remote_session_id, cwd, git_branch, first_ts, last_ts, "
                                            "last_assistant_text, first_prompt, agent_id"};
};

/// `offset` is where the record begins in the file.
void parse_claude_record_identity(ClaudeMetaFold& fold, const json::Value& record, uint64_t offset);

/// What names the parent in a fork's copies of its records.
inline constexpr std::string_view INHERITED_REFERENCE = "requestSessionId";

/// A fork's copies of its parent's replies name the parent as the session that made the request; its own replies do
/// not. Answers whether the copied part grew.
bool note_inherited_record(kit::InheritedPart& part, const json::Value& record, uint64_t position);

/// The continuity evidence to store for the transcript, a fork's parent included; absent when no record named a
/// session.
std::optional<ContinuityEvidence> claude_continuity_of(const ClaudeMetaFold& fold, std::string_view path);

/// Whether the file is named as a subagent's and every record that names a session and says whether it belongs to a
/// sidechain does.
bool is_subagent_transcript(const ClaudeMetaFold& fold, std::string_view path);

}  // namespace zarvick::claude
