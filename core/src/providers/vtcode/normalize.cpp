/*
 * Turns one captured VT Code journal into the rows of a session. Two passes over the events come
 * first: one picks the item that carries each turn's usage, the other maps each invocation's item
 * id to the id of its stored call. The Normalizer then takes the events in journal order and adds
 * each as a prompt, message, tool call, tool result or line marker. The maps and the actor are
 * views into the payload, which has to outlive them.
 */
#include <unordered_map>

#include "json/write.h"
#include "providers/kit/content_blocks.h"
#include "providers/vtcode/catalog.h"
#include "providers/vtcode/plugin.h"
#include "providers/vtcode/roots.h"

namespace zarvick::vtcode {
namespace {

/// Reads the texts that may be empty.
constexpr kit::Fields PROSE{LABEL, kit::TextRule::Any, FIELDS.missing_text};

using UsageByItem = std::unordered_map<std::string_view, std::string>;
using ToolUseIdsByItem = std::unordered_map<std::string_view, std::string_view>;

/// A turn reports its usage when it closes. That goes to the last thing the assistant said or called in it.
UsageByItem usage_by_item(Events events, std::string_view actor) {
  // When items "a" and "b" complete in turn "t1" and a turn.completed with a usage object follows,
  // only usage["b"] is set. A turn without such an item or object adds no entry.
  UsageByItem usage;
  TextView turn;
  TextView last_item;
  for (const auto& event : events) {
    const auto type = event["type"].string();
    const auto& item = completed_item(event, actor);
    if (type == "turn.started") {
      const auto& context = event["context"];
      turn = context["actor_id"].string() == actor ? context["turn_id"].string() : std::nullopt;
      last_item.reset();
    } else if (is_one_of(item["type"].string(), {"tool_invocation", "agent_message"})) {
      // Two absent ids compare equal, so without the check of `turn` an item that has no turn id
      // would count even outside a turn.
      if (turn && item["context"]["turn_id"].string() == turn) last_item = item["id"].string();
    } else if (is_one_of(type, {"turn.completed", "turn.failed"})) {
      if (last_item && event["usage"].is_object()) usage[*last_item] = json::to_text(event["usage"]);
      turn = last_item = std::nullopt;
    }
  }
  return usage;
}

/// An output names the invocation's item, whereas the call is stored under the model's own id when it has one.
Result<ToolUseIdsByItem> tool_use_ids_by_item(Events events, std::string_view actor) {
  ToolUseIdsByItem ids;
  for (const auto& event : events) {
    const auto& item = completed_item(event, actor);
    if (item["type"] != "tool_invocation") continue;
    const auto id = TRY(FIELDS.required_text(item, "id"));
    // Item "i1" with tool_call_id "call_7" maps to "call_7", and without one to "i1" itself. A
    // repeated item id is an error, as an output naming it could mean either call.
    if (!ids.emplace(id, item["tool_call_id"].string().value_or(id)).second) {
      return LABEL.invalid_record("duplicate tool invocation item id");
    }
  }
  return ids;
}

class Normalizer {
 public:
  Normalizer(std::string_view actor, UsageByItem usage, ToolUseIdsByItem tool_use_ids, kit::SessionRows& rows)
      : actor_(actor), usage_(std::move(usage)), tool_use_ids_(std::move(tool_use_ids)), rows_(rows) {}

  Result<void> add(const json::Value& event, size_t position) {
    // Read before the event is sorted by kind, so the activity also spans other actors' items.
    const auto time = TRY(item_completed_at(event));
    activity_.include(time);
    if (is_user_turn(event, actor_)) return add_prompt(event["context"]);
    // For another actor's item this is the absent value, which matches none of the types below, so
    // the event ends as a line marker.
    const auto& item = completed_item(event, actor_);
    if (item["type"] == "agent_message") return add_agent_message(item);
    if (item["type"] == "tool_invocation") return add_tool_invocation(item);
    if (item["type"] == "tool_output") return add_tool_output(item);
    add_line_marker(event, position, time);
    return {};
  }

  kit::TimeSpan activity() const { return activity_; }

 private:
  /// The one event of a turn or item. Its uid is good until the next call.
  Result<SessionEventRow> begin_event(std::string_view id, const json::Value& context, std::string_view raw_kind) {
    const auto time = TRY(FIELDS.required_time(context));
    // A turn or item yields a single event, hence block 0. A local string would be gone by the
    // time the caller uses the row.
    uid_ = kit::block_uid(id, 0);
    return SessionEventRow{.project = rows_.summary.cwd,
                           .cwd = rows_.summary.cwd,
                           .message_id = id,
                           .ts_ms = time,
                           .event_uid = uid_,
                           .raw_kind = raw_kind};
  }

  Result<SessionEventRow> begin_assistant_event(const json::Value& item, std::string_view raw_kind) {
    const auto id = TRY(FIELDS.required_text(item, "id"));
    auto event = TRY(begin_event(id, item["context"], raw_kind));
    event.role = Role::Assistant;
    // An item that `usage_by_item` did not pick gets no token_json, so a turn's usage is not
    // repeated on each of its items.
    if (const auto usage = usage_.find(id); usage != usage_.end()) event.token_json = usage->second;
    return event;
  }

  Result<void> add_prompt(const json::Value& context) {
    const auto turn_id = TRY(FIELDS.required_text(context, "turn_id"));
    const auto goal = TRY(PROSE.required_text(context, "goal"));
    auto event = TRY(begin_event(turn_id, context, "turn.started"));
    event.text = goal;
    rows_.add_event(event);
    rows_.add_prompt(goal, event.ts_ms, event.project);
    return {};
  }

  Result<void> add_agent_message(const json::Value& item) {
    const auto text = TRY(PROSE.required_text(item, "text"));
    auto event = TRY(begin_assistant_event(item, "agent_message"));
    event.text = text;
    rows_.add_event(event);
    rows_.summary.last_assistant_text = text;
    return {};
  }

  Result<void> add_tool_invocation(const json::Value& item) {
    auto event = TRY(begin_assistant_event(item, "tool_invocation"));
    const auto name = TRY(FIELDS.required_text(item, "tool_name"));
    const auto id = tool_use_id(item, event.message_id);
    const auto arguments = json::to_text(item["arguments"]);
    // "completed" gives false and "failed" gives true. Any other status, or none, leaves the
    // outcome open for a tool_output to settle.
    const bool is_settled = is_one_of(item["status"].string(), {"completed", "failed"});
    rows_.add_tool_call({.message_id = event.message_id,
                         .tool_use_id = id,
                         .ts_ms = event.ts_ms,
                         .name = name,
                         .args_json = arguments,
                         .is_error = is_settled ? std::optional(item["status"] == "failed") : std::nullopt});
    event.text = arguments;
    rows_.add_tool_use(event, id);
    return {};
  }

  Result<void> add_tool_output(const json::Value& item) {
    const auto item_id = TRY(FIELDS.required_text(item, "id"));
    const auto id = tool_use_id(item, TRY(FIELDS.required_text(item, "call_id")));
    auto event = TRY(begin_event(item_id, item["context"], "tool_output"));
    event.text = item["output"].string().value_or("");
    const bool failed = item["status"] == "failed";
    rows_.add_tool_result(event, kit::flagged_result_facts(event.text, id, failed, "status_failed"));
    // Reaches the call that `add_tool_invocation` stored because both take their id from
    // `tool_use_id`. Any status but "failed" settles it as a success.
    rows_.settle_tool_call(id, failed);
    return {};
  }

  std::string_view tool_use_id(const json::Value& item, std::string_view invocation_id) const {
    const auto known = tool_use_ids_.find(invocation_id);
    // The item's own tool_call_id wins, then the id recorded for the invocation, then the
    // invocation's item id. An output with call_id "i1" and no tool_call_id gets "call_7" if that
    // was recorded for i1; an unrecorded "i9" stays "i9".
    return item["tool_call_id"].string().value_or(known == tool_use_ids_.end() ? invocation_id : known->second);
  }

  void add_line_marker(const json::Value& event, size_t position, std::optional<int64_t> time) {
    const auto type = event["type"].string().value_or("");
    // "turn.completed" is a kind of its own without a subkind; a type with neither prefix becomes
    // the subkind of "unknown".
    const bool is_lifecycle = type.starts_with("thread.") || type.starts_with("turn.");
    rows_.add_marker({.marker_uid = fmt::format("line:{}", position),
                      .ts_ms = time,
                      .message_id = first_present(event["context"]["turn_id"].string(), event["item"]["id"].string()),
                      .kind = is_lifecycle ? type : "unknown",
                      .subkind = is_lifecycle ? TextView() : type},
                     event);
  }

  std::string_view actor_;
  UsageByItem usage_;
  ToolUseIdsByItem tool_use_ids_;
  kit::SessionRows& rows_;
  kit::TimeSpan activity_;
  std::string uid_;
};

}  // namespace

Result<void> Plugin::normalize(const json::Value& payload, kit::SessionRows& rows) const {
  const auto actor = TRY(FIELDS.required_text(payload, "native"));
  const auto events = payload["rows"].items();
  // Has to come before the events, since `begin_event` fills each row's project and cwd from it.
  rows.summary.cwd = workspace_of(rows.path());
  rows.summary.first_prompt = first_goal(events, actor);

  // Built from the whole journal before the first event is added, so an output finds its call's id
  // wherever the invocation stands.
  auto tool_use_ids = TRY(tool_use_ids_by_item(events, actor));
  Normalizer normalizer(actor, usage_by_item(events, actor), std::move(tool_use_ids), rows);
  for (size_t position = 0; position < events.size(); ++position) TRY(normalizer.add(events[position], position));
  add_catalog_upkeep(rows, normalizer.activity());
  return {};
}

}  // namespace zarvick::vtcode
