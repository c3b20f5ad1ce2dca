/*
 * Builds a session's catalog row from samples of its rollout's head and tail, without folding the
 * lines between. The first line supplies the session's fields, the opening adds models and the
 * first prompt, and the last lines give the latest activity. For a fork, a replay gate keeps the
 * parent's copied models and prompt out of the row.
 */
#include "providers/codex/rollout/shallow.h"

#include "ingest/content_text.h"
#include "json/timestamp.h"
#include "providers/codex/rollout/replay_gate.h"
#include "transcript/file.h"
#include "transcript/read.h"

namespace zarvick::codex {
namespace {

using Lines = std::span<const std::string_view>;

// A line that does not parse becomes an absent value, so one broken line does not fail the whole
// read.
json::Value parse_line(std::string_view line) {
  return json::parse_json_value_lossy(line).value_or(json::Value::absent());
}

std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
  return owned(non_empty(object[key].string()));
}

CatalogSession session_of_meta(const json::Value& record, const std::string& session_id, const std::string& path) {
  const json::Value& payload = record["payload"];
  const json::Value& git = payload["git"];
  CatalogSession session{
      .source = std::string(SOURCE),
      .session_id = session_id,
      .cwd = text_member(payload, "cwd"),
      .git_branch = text_member(git, "branch"),
      .first_activity_ms = json_timestamp_ms(record),
      .last_activity_ms = json_timestamp_ms(record),
      .originator = text_member(payload, "originator"),
      .agent_version = text_member(payload, "cli_version"),
      .repo_url = owned(first_string_of_keys(git, {"repository_url", "remote_url"})),
      .initial_commit = text_member(git, "commit_hash"),
      .raw_path = path,
  };
  push_distinct_trimmed(session.models, payload["model"].string());
  for (const json::Value& root : payload["workspace_roots"].items()) {
    if (non_empty(root.string())) session.workspace_roots.emplace_back(*root.string());
  }
  return session;
}

ForkReplayGate prime_fork_replay_detector(const CodexRolloutMeta& meta, Lines opening, bool is_whole_rollout) {
  ForkReplayGate gate(meta);
  if (!gate.needs_head_scan()) return gate;
  ForkReplayHeadScan scan(meta);
  // The scan feeds a gate of its own, so the one returned has seen no record and can start at the
  // same opening.
  for (size_t index = 0; index < opening.size() && !scan.is_decided(); ++index) scan.offer(parse_line(opening[index]));
  gate.start_without_parent_meta(scan.found_replay(is_whole_rollout));
  return gate;
}

void note_opening(CatalogSession& session, Lines opening, ForkReplayGate gate) {
  for (const std::string_view line : opening) {
    const json::Value parsed = parse_line(line);
    if (parsed.is_absent()) continue;
    // Times are taken before the gate is asked, so copied records count for them, though not for
    // the model or the prompt.
    if (const auto time = json_timestamp_ms(parsed)) session.last_activity_ms = time;
    if (!session.first_activity_ms) session.first_activity_ms = session.last_activity_ms;

    const RolloutRecord record(parsed);
    if (gate.advance(record).kind == ForkReplayOutcome::Continue) continue;
    if (record.type == "turn_context") push_distinct_trimmed(session.models, record.payload["model"].string());
    const auto message = session.first_prompt ? std::nullopt : codex_user_message(record);
    // A message that only wraps context is no prompt, and the search goes on to the next.
    if (message && !is_codex_context_wrapper(message->text)) session.first_prompt = normalized_text(message->text);
    if (session.first_prompt && session.first_activity_ms) return;
  }
}

std::optional<int64_t> last_time(const TranscriptSample& sample) {
  for (const std::string_view line : sample.last_lines()) {
    // A line without a readable time, such as one cut short, is passed over for the next.
    if (const auto time = json_timestamp_ms(parse_line(line))) return time;
  }
  return std::nullopt;
}

std::optional<int64_t> path_modified_ms(std::string_view path) {
  const auto resolved = resolve_transcript_path(path);
  return resolved ? resolved->status.mtime_ms() : std::nullopt;
}

}  // namespace

Result<std::optional<CatalogSession>> read_rollout_shallow(ProviderCounters& counters, const std::string& path) {
  const TranscriptSample sample = TRY(open_transcript_reader(counters, path));
  // The meta, the opening, and one line more to tell whether the opening is all there is.
  const auto lines = sample.head_lines(1 + SAMPLE_HEAD_LINES + 1);
  // An empty file gives no row and is no error, unlike one that cannot be opened.
  if (lines.empty()) return std::nullopt;
  const json::Value first = parse_line(lines.front());
  const auto meta = parse_codex_rollout_meta(first);
  if (!meta || meta->names_parent()) return std::nullopt;

  const Lines rest = Lines(lines).subspan(1);
  const Lines opening = rest.first(std::min(rest.size(), SAMPLE_HEAD_LINES));
  // If SAMPLE_HEAD_LINES were 3, up to 5 lines would be asked for. Five leave 4 in `rest` against
  // 3 in `opening`, so more follows; four leave 3 in both, which is the whole rollout if the tail
  // is empty too.
  const bool is_whole_rollout = sample.tail().empty() && opening.size() == rest.size();
  CatalogSession session = session_of_meta(first, meta->session_id, path);
  note_opening(session, opening, prime_fork_replay_detector(*meta, opening, is_whole_rollout));
  // The tail's time replaces the opening's, and the file's own modification time serves only when
  // no record gave any.
  if (const auto time = last_time(sample)) session.last_activity_ms = time;
  if (!session.last_activity_ms) session.last_activity_ms = path_modified_ms(path);
  return session;
}

}  // namespace zarvick::codex
