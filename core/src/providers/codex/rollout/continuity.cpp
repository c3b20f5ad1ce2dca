#include "providers/codex/rollout/continuity.h"

#include "continuity/evidence_store.h"
#include "ingest/content_text.h"
#include "json/timestamp.h"
#include "providers/codex/rollout/format.h"
#include "providers/codex/rollout/meta.h"
#include "transcript/read.h"

namespace zarvick::codex {
namespace {

/// A thread that another spawned is its delegated child, which the rollout ingest links; it is no fork of it.
void add_fork_targets(ContinuityEvidence& evidence, const json::Value& payload) {
  const TextView target = either_spelling(payload, "forked_from_id", "forkedFromId");
  if (evidence.other_session(target) && evidence.explicit_fork_refs.emplace(*target, "forked_from_id").second) {
    evidence.explicit_fork_targets.emplace_back(*target);
  }
  push_distinct_trimmed(evidence.explicit_fork_targets, either_spelling(payload, "forkSessionId", "fork_session_id"));
}

std::optional<ContinuityEvidence> parse_codex_session_meta_continuity(std::string_view path,
                                                                      const json::Value& record) {
  const json::Value& payload = record["payload"];
  const auto id = owned(trimmed_non_empty(payload["id"].string()));
  if (record["type"] != "session_meta" || !id) return std::nullopt;
  ContinuityEvidence evidence{
      .source = std::string(SOURCE),
      .locator = utf8_lossy(path),
      .session_id = *id,
      .file_session_id = id,
      .first_ts_ms = json_timestamp_ms(record),
      .in_log_session_ids = {*id},
      .explicit_source_session_id = owned(either_spelling(payload, "sourceSessionId", "source_session_id")),
      .source_version = owned(either_spelling(payload, "cli_version", "version")),
  };
  push_distinct_trimmed(evidence.explicit_continuation_targets,
                        either_spelling(payload, "continuedFromSessionId", "continued_from_session_id"));
  add_fork_targets(evidence, payload);
  return evidence;
}

}  // namespace

Result<uint64_t> record_codex_continuity(sql::Connection& store, std::string_view path) {
  const FirstLine first =
      TRY(with_context(read_transcript_first_line(path), "reading Codex rollout {}", utf8_lossy(path)))
          .value_or(FirstLine());
  const auto evidence = parse_codex_session_meta_continuity(path, json::parse_or_absent(trim(first.line)));
  TRY(record_continuity_evidence(store, SOURCE, path, evidence));
  return first.consumed;
}

}  // namespace zarvick::codex
