/*
 * Reads the sidecar files of a session directory and reduces them to markers and subagent records.
 * Signals and prompt context give at most one marker each, and checkpoints and subagents one entry
 * for each listed file. Field names vary, so each fact is looked up under several keys, the
 * earlier ones first. A file that is no JSON keeps its entry with fewer facts, whereas a read
 * error fails the whole call.
 */
#include "providers/grok/sidecars.h"

#include "base/file.h"
#include "base/hash.h"
#include "base/number.h"
#include "base/path.h"
#include "ingest/payload_json.h"
#include "json/truncate.h"
#include "json/write.h"
#include "providers/grok/fields.h"
#include "transcript/read.h"

namespace zarvick::grok {
namespace {

std::string signals_line(const json::Value& signals) {
  std::vector<std::string> pieces;
  // A count that is not found is left out, not shown as zero: {"turnCount": 3, "contextTokens":
  // 900} gives "turns=3 context_tokens_used=900".
  const auto add = [&](std::string_view label, Keys keys) {
    if (const auto count = first_number(signals, keys, whole_number)) {
      pieces.push_back(fmt::format("{}={}", label, *count));
    }
  };
  add("turns", {"turnCount", "turn_count", "turns"});
  add("compactions", {"compactionCount", "compaction_count", "compactions"});
  add("context_tokens_used", {"contextTokensUsed", "context_tokens_used", "contextTokens"});
  add("total_tokens_before_compaction", {"totalTokensBeforeCompaction"});
  return join(pieces, " ");
}

// Signals that are not an object still give a marker, with empty text and "{}" as payload.
SidecarMarker signals_marker(const json::Value& signals, int64_t ts_ms) {
  return {.uid = "signals",
          .kind = "signals",
          .ts_ms = ts_ms,
          .text = signals_line(signals),
          .payload_json = signals.is_object() ? json::to_text(json::truncate_json_strings(signals)) : "{}"};
}

/// Only the file's fingerprint is kept, never its content.
SidecarMarker prompt_context_marker(const std::string& path, std::string_view bytes) {
  // The fixed uid suffices because a session has one such file. The marker carries no time, and a
  // changed file shows in its hash.
  return {.uid = "prompt_context",
          .kind = "prompt_context",
          .text = path,
          .payload_json = fields_object_json({{"path", path}, {"sha256", sha256_hex(bytes)}, {"bytes", bytes.size()}})};
}

std::optional<int64_t> checkpoint_time(const json::Value& checkpoint, std::string_view name) {
  // A name such as "1700000000-a.json" yields 1700000000. If the name is all digits,
  // `find_first_not_of` returns npos and `substr` takes the whole of it.
  const auto leading_number = parse_integer<int64_t>(name.substr(0, name.find_first_not_of("0123456789")));
  // Fields that are known to hold milliseconds come first, then those whose unit has to be worked
  // out. The number in the file's name is the last resort, and the only source of a time when the
  // content is no JSON.
  return first_present(
      first_number(checkpoint, {"turnStartMs", "timestampMs"}, grok_time_ms),
      first_number(checkpoint, {"created_at", "createdAt", "timestamp", "ts", "compacted_at", "compactedAt"},
                   grok_time_sec_or_ms),
      grok_time_sec_or_ms(leading_number));
}

/// A file that has vanished since it was listed reads as one that is no JSON.
Result<json::Value> read_listed_file(std::string_view path) {
  return TRY(read_grok_sidecar(path)).value_or(json::Value::absent());
}

Result<SidecarMarker> checkpoint_marker(std::string_view path) {
  const json::Value checkpoint = TRY(read_listed_file(path));
  const std::string name = utf8_lossy(file_name(path).value_or(""));
  // The uid comes from the file's name, so it stays the same when the content changes and differs
  // between the files of the folder.
  SidecarMarker marker{.uid = "compaction:" + name,
                       .kind = "compaction_boundary",
                       .subkind = "compaction_checkpoint",
                       .ts_ms = checkpoint_time(checkpoint, name),
                       .text = utf8_lossy(path)};
  // Without readable content the payload stays empty, but the marker still records that the
  // checkpoint exists.
  if (checkpoint.is_present()) marker.payload_json = json::to_text(json::truncate_json_strings(checkpoint));
  return marker;
}

SubagentFile subagent_file(std::string_view path, const json::Value& agent) {
  // For an absent `agent` the lookups find nothing, and only the path is filled in.
  return {
      .path = utf8_lossy(path),
      .session_id = owned(first_string_field(agent, {"session_id", "sessionId", "child_session_id", "id"})),
      .agent_type = owned(first_string_field(agent, {"agent_type", "agentType", "type", "kind"})),
      .name = owned(first_string_field(agent, {"name", "title", "description", "label"})),
      .model = owned(first_string_field(agent, {"model", "model_id", "modelId"})),
      .spawned_ms =
          first_present(first_number(agent, {"created_at", "createdAt", "started_at", "spawned_at", "timestamp"},
                                     grok_time_sec_or_ms),
                        first_number(agent, {"createdAtMs", "spawnedAtMs", "startedAtMs"}, grok_time_ms)),
  };
}

}  // namespace

Result<std::vector<SidecarMarker>> read_sidecar_markers(const SessionDirectory& session, int64_t signals_ms) {
  std::vector<SidecarMarker> markers;
  // A missing file gives no marker. One that is no JSON arrives here as a present but
  // absent-valued document, and does give one.
  if (const auto signals = TRY(read_grok_sidecar(session.path(SIGNALS_FILE)))) {
    markers.push_back(signals_marker(*signals, signals_ms));
  }
  const std::string context_path = session.path(PROMPT_CONTEXT_FILE);
  const std::string context_name = utf8_lossy(context_path);
  // Only "not found" is forgiven here; any other error stops the read, so a marker is not silently
  // dropped.
  const auto context = TRY(with_context(unless_not_found(read_bounded_transcript(context_path)),
                                        "read Grok prompt context {}", context_name));
  if (context) markers.push_back(prompt_context_marker(context_name, *context));
  for (const std::string& path : TRY(session.files_in(CHECKPOINTS_FOLDER))) {
    markers.push_back(TRY(checkpoint_marker(path)));
  }
  return markers;
}

Result<std::vector<SubagentFile>> read_subagent_files(const SessionDirectory& session) {
  std::vector<SubagentFile> subagents;
  // One unreadable file fails the list, so a caller does not take a partial list for the full set.
  for (const std::string& path : TRY(session.files_in(SUBAGENTS_FOLDER))) {
    subagents.push_back(subagent_file(path, TRY(read_listed_file(path))));
  }
  return subagents;
}

}  // namespace zarvick::grok
