/*
 * Reads a log into a Transcript and, for a whole session, the subagents' logs into a tree of the
 * same form. Each line goes through TranscriptFold, which holds records back until the metadata
 * names the session's stream and then keeps only that stream's understood, timed records as
 * events. activity and models are worked out from the metadata and those events on demand.
 */
#include "providers/muse/transcript.h"

#include "base/cancellation.h"
#include "base/file.h"
#include "base/text.h"
#include "json/parse.h"
#include "providers/muse/roots.h"
#include "transcript/read.h"

namespace zarvick::muse {
namespace {

/// Builds a transcript record by record. Those before the header wait for it, since only it names the stream.
class TranscriptFold {
 public:
  void add(std::string_view line) {
    auto record = json::parse_json_value_lossy(line);
    if (!record || !record->is_object()) return void(++unparsed_lines_);
    if (transcript_) return add_event(*record);
    auto metadata = muse_record_envelope(*record);
    // The header joins the queue as well, so add_event meets it in its turn and can tell it from
    // later metadata.
    waiting_.push_back(std::move(*record));
    if (!metadata) return;
    transcript_ = Transcript{.metadata = std::move(*metadata)};
    // Replays the queue in file order. The transcript must be set by now, since add_event reads
    // the session id from it.
    for (const json::Value& earlier : std::exchange(waiting_, {})) add_event(earlier);
  }

  // Without a header the result is absent, and the waiting records and the count of unparsed lines
  // go with it.
  std::optional<Transcript> finish() && {
    if (transcript_) transcript_->unparsed_lines = unparsed_lines_;
    return std::move(transcript_);
  }

 private:
  void add_event(const json::Value& record) {
    if (!is_in_stream(record, transcript_->metadata.session_id)) return;
    auto kind = muse_record_kind(record);
    // The first metadata record met here is the header, already held as metadata, so it is
    // dropped. Later ones pass and become events that mark a change of model.
    if (!kind || (std::holds_alternative<SessionMetadata>(*kind) && !std::exchange(met_header_, true))) return;
    const auto time = recorded_at_ms(record);
    if (!time) return;
    transcript_->events.push_back({.key = event_key(record),
                                   .run_id = owned(record["payload"]["run_id"].string()),
                                   .recorded_at_ms = *time,
                                   .kind = std::move(*kind)});
  }

  std::string event_key(const json::Value& record) const {
    if (const TextView id = non_blank(record["id"].string())) return std::string(*id);
    // Sequence 7 gives "r7". Without a sequence number, the thirteenth event gets "r12", from the
    // 12 stored before it.
    return fmt::format("r{}", record["sequence"].integer().value_or(std::ssize(transcript_->events)));
  }

  std::optional<Transcript> transcript_;
  json::Array waiting_;
  bool met_header_ = false;
  uint64_t unparsed_lines_ = 0;
};

/// The depth is that of the folders, which the longest path bounds.
Result<std::vector<Log>> load_muse_subagent_tree(std::string_view parent_log) {
  std::vector<Log> logs;
  for (const std::string& path : TRY(list_muse_subagent_logs(parent_log))) {
    TRY(check_sweep_cancelled());
    logs.push_back(TRY(read_muse_transcript(path)));
    logs.back().subagents = TRY(load_muse_subagent_tree(path));
  }
  return logs;
}

}  // namespace

kit::TimeSpan Transcript::activity() const {
  kit::TimeSpan span;
  // The header is not among the events, so its time is added separately.
  span.include(metadata.recorded_at_ms);
  for (const Event& event : events) span.include(event.recorded_at_ms);
  return span;
}

// With A in the header, then a step of B and a change back to A, the result is A, B.
std::vector<std::string> Transcript::models() const {
  std::vector<std::string> names;
  const auto add = [&](const Text& name) {
    if (name && !contains(names, *name)) names.push_back(*name);
  };
  add(metadata.model_id);
  for (const Event& event : events) {
    if (const auto* step = event.as<ModelCompleted>()) add(step->model);
    if (const auto* change = event.as<SessionMetadata>()) add(change->model_id);
  }
  return names;
}

Result<Log> read_muse_transcript(std::string_view path) {
  const std::string bytes =
      TRY(with_context(read_bounded_transcript(path), "read Muse transcript {}", utf8_lossy(path)));
  TranscriptFold fold;
  for (const std::string_view line : split_lines(complete_lines(bytes))) {
    // Blank lines are skipped here, before the fold could count them as unparsed.
    if (!is_blank(line)) fold.add(line);
  }
  return Log{.path = std::string(path), .transcript = std::move(fold).finish()};
}

Result<Log> read_muse_session(std::string_view path) {
  Log log = TRY(read_muse_transcript(path));
  // A log without metadata has no session to hang children on, so its folder is not searched and
  // subagents stays absent.
  if (log.transcript) log.subagents = TRY(load_muse_subagent_tree(path));
  return log;
}

}  // namespace zarvick::muse
