/*
 * Turns a replica's entries into rows: messages become events, what the user wrote or said also
 * becomes prompts, and the rest is kept as markers. `add_entries` feeds one `Normalizer` in entry
 * order, `add` picks a handler by kind, and the handlers end in the four helpers below them that
 * write to the rows. Ids come from the replica or from positions in it, so reading the same entry
 * again gives the same ids. Delegations have to look at the store, so they are queued as steps
 * rather than written here.
 */
#include "providers/grok_bot/entries.h"

#include <unordered_set>

#include "ingest/relationship_edge.h"
#include "json/write.h"

namespace zarvick::grok_bot {
namespace {

// Whatever is not "user" counts as the assistant, so callers check `is_participant` first.
Role role_of(const json::Value& participant) { return participant == "user" ? Role::User : Role::Assistant; }

/// The entry that spawned a child leaves the replica's window in time, so an earlier stored sighting stays.
Result<void> write_earliest_sighting(sql::Connection& store, RelationshipEdgeRow edge) {
  // If the store has this edge at 100 and the entry at hand says 250, the row is written with 100
  // again. A stored time later than 250 does not match, and the new sighting wins.
  const auto earlier = TRY(store.find<std::pair<int64_t, std::optional<std::string>>>(
      "SELECT spawned_at_ms, evidence_ref FROM session_relationships "
      "WHERE source = ?1 AND parent_session_id = ?2 AND relationship_uid = ?3 AND spawned_at_ms <= ?4",
      edge.parent.source, edge.parent.session_id, relationship_uid_for(edge), edge.spawned_at_ms));
  if (earlier) {
    edge.spawned_at_ms = earlier->first;
    // The reference moves together with the time it belongs to, unless the stored row has none.
    if (earlier->second) edge.evidence_ref = earlier->second;
  }
  return upsert_relationship_edge(store, edge);
}

class Normalizer {
 public:
  explicit Normalizer(kit::SessionRows& rows) : rows_(rows) {}

  void add(const Entry& entry) {
    if (entry.kind == "message") return add_agent_message(entry);
    if (entry.kind == "send-message") return add_send_message(entry);
    if (entry.kind == "voice-call") return add_voice_call(entry);
    // These two kinds are wrappers, so the marker takes the type of the inner event, or the
    // entry's kind when that type is no string.
    const bool wraps_event = entry.kind == "event" || entry.kind == "user-attachment";
    add_marker(entry, wraps_event ? entry.record["event"]["type"].string().value_or(entry.kind) : entry.kind);
  }

 private:
  void add_agent_message(const Entry& entry) {
    const auto& record = entry.record;
    // A message in some other role is still kept, but as a marker with its whole record.
    if (!is_participant(record["role"])) return add_marker(entry, "message");
    // `toAgent` wins when it is an object. If neither field is present the id is absent, and
    // `add_delegation` does nothing.
    const auto& agent = record[record["toAgent"].is_object() ? "toAgent" : "fromAgent"];
    add_delegation(entry, agent["id"].string(), agent["name"].string());
    // What another agent sends arrives in the user's role.
    const bool is_relayed = record["role"] == "user" && record["fromAgent"].has_value();
    add_event({.message_id = entry.id,
               .ts_ms = entry.time_ms,
               .role = role_of(record["role"]),
               .text = record["content"].string().value_or(""),
               .raw_kind = "message",
               .control_kind = is_relayed ? std::optional(ControlKind::Synthetic) : std::nullopt});
  }

  void add_send_message(const Entry& entry) {
    const auto& message = entry.record["message"];
    const auto type = FIELDS.required_text(message, "type").value_or("send-message");
    if (type == "text") return add_sent_text(entry, message["content"].string(), "send-message/text");
    if (type == "widget") return add_widget(entry, message["widget"]);
    // No return here: the entry yields a marker whether or not its id qualifies as a delegation.
    if (type == "cursor-agent") add_delegation(entry, message["bcId"].string(), message["title"].string());
    add_marker(entry, type);
  }

  void add_sent_text(const Entry& entry, TextView text, std::string_view raw_kind) {
    add_event(
        {.message_id = entry.id, .ts_ms = entry.time_ms, .role = Role::Assistant, .text = text, .raw_kind = raw_kind});
  }

  /// A question to the user, who may have answered or skipped it.
  void add_widget(const Entry& entry, const json::Value& widget) {
    // The question takes the entry's id as its event id, so what follows needs ids of its own: for
    // entry "e1" these are "e1:widget", "e1:response" and "e1:skipped".
    add_sent_text(entry, widget["prompt"].string().value_or(""), "send-message/widget");
    add_child_marker(entry, "widget", "widget", widget);
    // An answer takes precedence over the skipped flag. One that is not a string is kept as its
    // JSON text.
    if (const auto& answer = entry.record["respondedValue"]; answer.has_value()) {
      const auto text = answer.is_string() ? std::string(*answer.string()) : json::to_text(answer);
      add_event({.message_id = fmt::format("{}:response", entry.id),
                 .parent_id = entry.id,
                 .ts_ms = entry.time_ms,
                 .role = Role::User,
                 .text = text,
                 .raw_kind = "widget-response"});
    } else if (entry.record["widgetSkipped"].is_true()) {
      add_child_marker(entry, "skipped", "widget_skipped", entry.record);
    }
  }

  void add_voice_call(const Entry& entry) {
    // The marker carries the whole call, including turns that the loop passes over.
    add_marker(entry, "voice-call");
    const auto turns = entry.record["conversation"]["turns"].items();
    for (size_t position = 0; position < turns.size(); ++position) {
      const auto& turn = turns[position];
      if (!is_participant(turn["speaker"])) continue;
      // The position counts skipped turns too: if the second of three turns has another speaker,
      // the events of call "e1" are "e1:turn:0" and "e1:turn:2". A turn's own id comes first.
      const auto positional_id = fmt::format("{}:turn:{}", entry.id, position);
      add_event({.message_id = turn["id"].string().value_or(positional_id),
                 .parent_id = entry.id,
                 .ts_ms = turn["atMs"].integer().value_or(entry.time_ms),
                 .role = role_of(turn["speaker"]),
                 .text = turn["text"].string().value_or(""),
                 .raw_kind = "voice-call/turn"});
    }
  }

  /// Every message is one event, and what the user wrote or said is a prompt as well.
  void add_event(SessionEventRow event) {
    event.event_uid = event.message_id;
    rows_.add_event(event);
    const auto prompt = non_blank(event.text);
    // The control kind keeps messages relayed from another agent out of the prompts, though they
    // have the user's role.
    if (prompt && event.role == Role::User && !event.control_kind) rows_.add_prompt(*prompt, event.ts_ms, std::nullopt);
  }

  void add_marker(const Entry& entry, std::string_view kind) {
    rows_.add_marker({.marker_uid = entry.id, .ts_ms = entry.time_ms, .message_id = entry.id, .kind = kind},
                     entry.record);
  }

  void add_child_marker(const Entry& entry, std::string_view suffix, std::string_view kind,
                        const json::Value& payload) {
    const auto uid = fmt::format("{}:{}", entry.id, suffix);
    rows_.add_marker(
        {.marker_uid = uid, .ts_ms = entry.time_ms, .message_id = uid, .parent_id = entry.id, .kind = kind}, payload);
  }

  /// Only cloud agents, whose ids begin with "bc-", are sessions of their own.
  void add_delegation(const Entry& entry, TextView child_id, TextView name) {
    // Other ids are passed over without an error, as the caller records the entry itself anyway.
    if (!child_id || !child_id->starts_with("bc-") || has_control(*child_id)) return;
    // The first entry that names a child makes its edge, and later ones in the same replica add
    // nothing. Sightings from earlier replicas are settled in the store by
    // `write_earliest_sighting`.
    if (!children_.insert(*child_id).second) return;
    const RelationshipEdgeRow edge{.parent = rows_.session(),
                                   .relationship = Relationship::Delegated,
                                   .evidence_kind = "transcript-entry",
                                   .child_session_id = child_id,
                                   .child_agent_type = "cursor-cloud-agent",
                                   .child_agent_name = name,
                                   .evidence_locator = rows_.path(),
                                   .evidence_ref = entry.id,
                                   .spawned_at_ms = entry.time_ms};
    // The step runs once there is a store, after this `Normalizer` may be gone, so it captures the
    // edge by value and not `this`.
    rows_.add_step([edge](sql::Connection& store) -> Result<uint64_t> {
      TRY(write_earliest_sighting(store, edge));
      return 0;
    });
  }

  kit::SessionRows& rows_;
  // Views into the replica, kept for one call of `add_entries`.
  std::unordered_set<std::string_view> children_;
};

}  // namespace

void add_entries(std::span<const Entry> entries, kit::SessionRows& rows) {
  Normalizer normalizer(rows);
  for (const auto& entry : entries) normalizer.add(entry);
}

}  // namespace zarvick::grok_bot
