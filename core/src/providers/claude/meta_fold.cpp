/*
 * Folds a transcript's records, one call each, into a running summary: session ids, titles, first
 * prompt, last reply, times, continuity evidence and the part copied from a parent. Most fields
 * keep either the first or the latest value seen, so records must come in file order. Within one
 * record, the copied part is noted before the summary, because noting it can discard a prompt that
 * the summary may then set anew. The closing questions, what evidence to store and whether this is
 * a subagent's file, read the finished fold.
 */
#include "providers/claude/meta_fold.h"

#include <algorithm>

#include "ingest/content_text.h"
#include "json/timestamp.h"
#include "providers/claude/continuity_fold.h"
#include "providers/claude/control_text.h"
#include "providers/claude/format.h"
#include "providers/claude/roots.h"

namespace zarvick::claude {
namespace {

struct TitleRecord {
  std::string_view type;
  std::string_view member;
  std::optional<std::string> ClaudeTitles::*title;
};

constexpr TitleRecord TITLE_RECORDS[] = {
    {"custom-title", "customTitle", &ClaudeTitles::custom},
    {"ai-title", "aiTitle", &ClaudeTitles::ai},
    {"agent-name", "agentName", &ClaudeTitles::agent_name},
};

// A blank spelling counts as absent, so the next one still gets its chance.
TextView remote_session_id(const json::Value& record) {
  return first_present(trimmed_non_empty(record["remoteSessionId"].string()),
                       trimmed_non_empty(record["remote_session_id"].string()),
                       trimmed_non_empty(record["teleportedSessionInfo"]["sessionId"].string()));
}

void fold_ids(ClaudeMetaFold& fold, const json::Value& record) {
  if (const TextView id = record_session_id(record)) {
    fold.identified_records += tells_sidechain(record);
    fold.sidechain_records += is_sidechain(record);
    // Compared before the id is stored below, so the first record to name a session cannot
    // conflict with itself.
    if (fold.session_id && fold.session_id != id) fold.conflicting_session_ids = true;
  }
  if (!fold.agent_id) fold.agent_id = non_empty(record["agentId"].string());
  if (!fold.session_id) fold.session_id = record["sessionId"].string();
  if (!fold.remote_session_id) fold.remote_session_id = remote_session_id(record);
}

void fold_summary(ClaudeMetaFold& fold, const json::Value& record) {
  if (!fold.cwd) fold.cwd = record["cwd"].string();
  if (!fold.first_prompt) fold.first_prompt = classify_claude_control_record(record);
  parse_claude_title_record(fold.titles, record);
  if (const TextView branch = record["gitBranch"].string()) fold.git_branch = branch;
  if (const auto time = json_timestamp_ms(record)) {
    if (!fold.first_ts) fold.first_ts = time;
    fold.last_ts = time;
  }
  // Sidechain and synthetic replies have already counted for the times and branch above, but must
  // not pass for the session's last answer.
  if (record["type"] != "assistant" || is_sidechain(record) || is_synthetic_message(record)) return;
  if (const auto text = message_text(record)) fold.last_assistant_text = first_chars(*text, NORMALIZED_TEXT_CHARS);
}

void fold_inherited(ClaudeMetaFold& fold, const json::Value& record, uint64_t offset) {
  // The prompts before a copied reply were the parent's.
  if (note_inherited_record(fold.inherited, record, offset)) fold.first_prompt.reset();
}

}  // namespace

bool note_inherited_record(kit::InheritedPart& part, const json::Value& record, uint64_t position) {
  const TextView requester = trimmed_non_empty(record[INHERITED_REFERENCE].string());
  // In session B, a reply requested by A is a copy from A; one requested by B, or naming no
  // requester, is not a copy.
  const TextView copied_from = requester != record_session_id(record) ? requester : std::nullopt;
  const bool is_own_reply = record["type"] == "assistant" && !is_sidechain(record) && !copied_from;
  return part.note(position, copied_from, is_own_reply, record["uuid"].string(), json_timestamp_ms(record));
}

void parse_claude_title_record(ClaudeTitles& titles, const json::Value& record) {
  const TextView record_type = record["type"].string();
  for (const auto& [type, member, title] : TITLE_RECORDS) {
    // Blank text leaves the earlier title standing instead of erasing it.
    const TextView text = record_type == type ? trimmed_non_empty(record[member].string()) : std::nullopt;
    if (text) titles.*title = first_chars(*text, NORMALIZED_TEXT_CHARS);
  }
}

bool line_mentions_title_record(std::string_view line) {
  // The closing quote is part of the search, so a longer type that merely starts with a known one
  // does not match.
  return std::ranges::any_of(
      TITLE_RECORDS, [&](const TitleRecord& title) { return line.contains(fmt::format("\"{}\"", title.type)); });
}

void parse_claude_record_identity(ClaudeMetaFold& fold, const json::Value& record, uint64_t offset) {
  if (!record.is_object()) return;
  fold.continuity_any = true;
  fold_claude_continuity_line(fold.continuity, fold.continuity_first_user_seen, record);
  fold_ids(fold, record);
  fold_inherited(fold, record, offset);
  fold_summary(fold, record);
}

std::optional<ContinuityEvidence> claude_continuity_of(const ClaudeMetaFold& fold, std::string_view path) {
  auto evidence = finish_claude_continuity(fold.continuity, path);
  // The parent is only added to evidence that exists; inherited records alone do not create any.
  if (evidence) kit::name_inherited_parent(*evidence, fold.inherited, INHERITED_REFERENCE);
  return evidence;
}

bool is_subagent_transcript(const ClaudeMetaFold& fold, std::string_view path) {
  // Without the check for zero, a file with no identified records would pass as 0 == 0. With 3
  // identified records, 3 on a sidechain pass and 2 do not.
  return is_agent_transcript_name(path) && fold.identified_records > 0 &&
         fold.sidechain_records == fold.identified_records;
}

}  // namespace zarvick::claude
