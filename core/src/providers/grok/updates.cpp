/*
 * Folds the records of an updates stream, in their order, into turns, runs of message chunks, tool
 * calls and times. Each record is reduced to its kind, may open a turn, and is then added to the
 * newest turn. The kind of the record before it tells whether a chunk continues a run or starts
 * one. Runs of the three chunk kinds stay in one list until the end, when repeated event ids are
 * made distinct and the runs are dealt out by kind.
 */
#include "providers/grok/updates.h"

#include "base/number.h"
#include "base/record.h"
#include "providers/grok/fields.h"

namespace zarvick::grok {
namespace {

// The names pair with the kinds by position, so both lists must change together.
enum class Kind { UserChunk, AgentChunk, ThoughtChunk, ToolCall, ToolCallUpdate, TurnCompleted };
ENUM_NAMES(Kind, "user_message_chunk", "agent_message_chunk", "agent_thought_chunk", "tool_call", "tool_call_update",
           "turn_completed")

/// A record, with the parts that every step looks at.
struct Notification {
  // Must stay the first member, because the ones below are initialised from it. It is borrowed, so
  // a notification is good only while its record lives.
  const json::Value& record;
  const json::Value& update = record["params"]["update"];
  const json::Value& meta = record["params"]["_meta"];
  const std::optional<int64_t> time = grok_update_time(record);
};

struct ChunkRun {
  Kind kind;
  size_t turn;
  std::optional<int64_t> timestamp_ms;
  std::optional<std::string> event_id;
};

/// The total inside a usage with token counts is the billed one, not the size of the context.
std::optional<int64_t> context_tokens(const Notification& completed, bool has_usage) {
  const auto total_of = [](const json::Value& holder) {
    return first_number(holder, {"totalTokens", "total_tokens"}, whole_number);
  };
  // With token counts and a total of 1000 in the usage, and 400 in the meta, the answer is 400.
  return first_present(total_of(completed.update), has_usage ? std::nullopt : total_of(completed.update["usage"]),
                       whole_number(completed.meta["totalTokens"]));
}

// A later completion of the same turn replaces the usage of an earlier one, even when it brings
// none. The usage is set first because the context size and the model both depend on it.
void complete_turn(UpdateTurn& turn, const Notification& completed) {
  const json::Value& usage = completed.update["usage"];
  turn.usage.reset();
  if (is_usage_object(usage)) turn.usage.emplace(usage);
  turn.total_tokens = context_tokens(completed, turn.usage.has_value());
  // The completion's own time wins over the latest time seen so far, even if it is earlier.
  if (completed.time) turn.ended_ms = completed.time;
  if (!turn.model && turn.usage) turn.model = grok_model_usage_name(usage);
}

class UpdatesFold {
 public:
  void add(const Notification& next) {
    const TextView name = next.update.first_of({"sessionUpdate", "session_update"}).string();
    if (name) {
      // Comes before the kind is known, so a record of an unknown kind still widens the session's
      // span.
      updates_.first_ms = min_present(updates_.first_ms, next.time);
      updates_.last_ms = max_present(updates_.last_ms, next.time);
    }
    const auto kind = name.and_then(parse_name<Kind>);
    // Leaves the previous kind alone, so an unknown record between two chunks does not split their
    // run.
    if (!kind) return void(++updates_.skipped_records);
    add_to_turn(next, *kind);
    // Set only now, since add_to_turn compares the new kind with the old one.
    previous_kind_ = kind;
  }

  Updates finish() && {
    std::unordered_map<std::string, uint64_t> uses;
    for (ChunkRun& run : runs_) {
      // All three kinds share one count, taken by the id as recorded: three runs with the id "a"
      // become "a", "a#1" and "a#2".
      const uint64_t earlier = run.event_id ? uses[*run.event_id]++ : 0;
      if (earlier != 0) *run.event_id += fmt::format("#{}", earlier);
      messages_of(run.kind).push_back({run.timestamp_ms, std::move(run.event_id), run.turn});
    }
    return std::move(updates_);
  }

 private:
  void add_to_turn(const Notification& next, Kind kind) {
    // Goes first, because it makes sure that there is a turn for back() to answer.
    const bool opened_turn = open_turn(next, kind);
    UpdateTurn& turn = updates_.turns.back();
    turn.ended_ms = max_present(turn.ended_ms, next.time);
    if (!turn.started_ms) turn.started_ms = next.time;
    if (const TextView model = first_string_field(next.update["_meta"], {"modelId"})) turn.model = model;

    if (kind == Kind::TurnCompleted) return complete_turn(turn, next);
    if (kind == Kind::ToolCall || kind == Kind::ToolCallUpdate) return add_tool_call(next, kind);
    // A tool call between two agent chunks ends the first run, so the second chunk starts another.
    // When no run is pushed, the previous record was a chunk of this kind in this turn, and the
    // last run is its own.
    if (opened_turn || previous_kind_ != kind) runs_.push_back({.kind = kind, .turn = last_turn()});
    ChunkRun& run = runs_.back();
    if (!run.timestamp_ms) run.timestamp_ms = next.time;
    if (!run.event_id) run.event_id = first_string_field(next.meta, {"eventId", "event_id"});
  }

  /// A turn begins where the recorded start changes or, when none is recorded, where the user begins to speak.
  bool open_turn(const Notification& next, Kind kind) {
    const auto start = first_present(whole_number(next.update["turnStartMs"]), whole_number(next.meta["turnStartMs"]),
                                     whole_number(next.record["turnStartMs"]));
    // A recorded start is compared with the turn's start, which may itself come from a record's
    // time. Without one, several user chunks in a row open a single turn.
    const bool opens = updates_.turns.empty() || (start ? updates_.turns.back().started_ms != start
                                                        : kind == Kind::UserChunk && previous_kind_ != kind);
    if (opens) updates_.turns.push_back({.started_ms = start});
    return opens;
  }

  void add_tool_call(const Notification& next, Kind kind) {
    const TextView id = first_string_field(next.update, {"toolCallId", "tool_call_id", "id"});
    // The record has still counted towards the turn's times and still ends a run of chunks.
    if (!id) return void(++updates_.skipped_records);
    // An update may come before its call, so either kind creates the entry. The first start stays,
    // while the turn, the update time and the status follow the latest record that has them.
    UpdateToolCall& call = updates_.tool_calls[std::string(*id)];
    call.turn = last_turn();
    if (kind == Kind::ToolCall && !call.started_ms) call.started_ms = next.time;
    if (kind == Kind::ToolCallUpdate && next.time) call.updated_ms = next.time;
    if (const TextView status = first_string_field(next.update, {"status"})) call.status = status;
  }

  size_t last_turn() const { return updates_.turns.size() - 1; }

  std::vector<UpdateMessage>& messages_of(Kind kind) {
    if (kind == Kind::UserChunk) return updates_.user_messages;
    return kind == Kind::AgentChunk ? updates_.agent_messages : updates_.agent_thoughts;
  }

  Updates updates_;
  std::vector<ChunkRun> runs_;
  std::optional<Kind> previous_kind_;
};

}  // namespace

Result<Updates> parse_grok_updates(std::string_view text, std::string_view path) {
  UpdatesFold fold;
  TRY(for_each_record(text, path, [&](const json::Value& record) { fold.add({.record = record}); }));
  return std::move(fold).finish();
}

std::optional<int64_t> grok_update_time(const json::Value& record) {
  const json::Value& params = record["params"];
  // Times given in milliseconds by name are preferred. A plain "timestamp", whose unit has to be
  // told from the value, is looked for afterwards, from the meta outwards to the record.
  if (const auto time = first_number(params["_meta"], {"agentTimestampMs", "timestampMs"}, grok_time_ms)) return time;
  for (const json::Value* holder : {&params["_meta"], &params["update"], &params, &record}) {
    if (const auto time = grok_time_sec_or_ms((*holder)["timestamp"])) return time;
  }
  return std::nullopt;
}

}  // namespace zarvick::grok
