/*
 * Applies delta operations to a snapshot without shifting its entry array for each one. The
 * entries are taken out of the envelope on construction and kept by position, with an index of ids
 * and positions beside them; `into_snapshot` puts them back. Both containers must change together,
 * which `put`, `take_first` and `set_entries` see to. Until the end, the envelope's own array
 * stays empty.
 */
#include "providers/mistral_vibe/projection.h"

#include "providers/mistral_vibe/format.h"

namespace zarvick::mistral_vibe {
namespace {

/// The members of a value that is an object, or that is unset and becomes one.
Result<json::Object> members_of(json::Value value) {
  if (!value.has_value()) return json::Object();
  TRY(require(value.is_object(), "INVALID_PROJECTION_ENVELOPE"));
  return std::move(*value.object());
}

}  // namespace

Projection::Projection(json::Value snapshot) : envelope_(std::move(snapshot)) {
  if (auto* entries = history_entries(envelope_)) set_entries(std::exchange(*entries, {}));
}

json::Value Projection::into_snapshot() && {
  if (auto* entries = history_entries(envelope_)) {
    // Relies on the entries running in order of position: with a, b, c at 0, 1, 2, removing b and
    // appending d at 3 gives a, c, d.
    for (auto& [position, entry] : entries_) entries->push_back(std::move(entry));
  }
  return std::move(envelope_);
}

Result<void> Projection::apply_delta(const json::Value& delta) {
  TRY(require(delta.is_array(), "INVALID_DELTA: expected operations"));
  // Operations take effect one by one, and a failing one does not undo those before it.
  for (const auto& operation : delta.items()) TRY(apply(operation));
  return {};
}

Result<void> Projection::apply(const json::Value& operation) {
  // Even `set_envelope` needs a history to be there already.
  TRY(require(history_entries(envelope_), "INVALID_PROJECTION: missing history"));
  const auto name = TRY(required_text(operation, "op"));
  if (name == "set_envelope") return set_envelope(operation["state"]);
  if (name == "remove_entry") return remove_entry(TRY(required_text(operation, "id")));
  if (name == "replace_entry") {
    const auto id = TRY(required_text(operation, "id"));
    return replace_entry(id, operation["entry"]);
  }
  if (name == "append_entry") {
    put(next_position_++, operation["entry"]);
    return {};
  }
  TRY(require(name == "set_history_entries", "UNSUPPORTED_DELTA"));
  TRY(require(operation["entries"].is_array(), "INVALID_DELTA: entries"));
  set_entries(*operation["entries"].array());
  return {};
}

Result<void> Projection::set_envelope(json::Value state) {
  auto envelope = TRY(members_of(std::move(state)));
  auto history = TRY(members_of(envelope.take("history")));
  // The projection keeps its entries, so those that come with the new state are dropped. The empty
  // array must exist for later operations and for `into_snapshot`.
  history.set("entries", json::Array());
  envelope.set("history", std::move(history));
  envelope_ = std::move(envelope);
  return {};
}

Result<void> Projection::remove_entry(std::string_view id) {
  // An id may occur more than once: removal takes all its entries, replacement only the first.
  size_t removed = 0;
  while (take_first(id)) ++removed;
  return require(removed > 0, "INVALID_DELTA: absent removed entry");
}

Result<void> Projection::replace_entry(std::string_view id, json::Value entry) {
  const auto position = take_first(id);
  TRY(require(position.has_value(), "INVALID_DELTA: absent replaced entry"));
  // The new entry takes the old one's place but is indexed by its own id, which may differ.
  put(*position, std::move(entry));
  return {};
}

void Projection::set_entries(json::Array entries) {
  entries_.clear();
  index_.clear();
  for (auto& entry : entries) put(next_position_++, std::move(entry));
}

void Projection::put(size_t position, json::Value entry) {
  // Must come before the move, as the id is read out of the entry. An entry without a string id is
  // kept, but no operation can remove or replace it by id.
  if (const auto id = entry["id"].string()) index_.emplace(*id, position);
  entries_.emplace(position, std::move(entry));
}

std::optional<size_t> Projection::take_first(std::string_view id) {
  // Zero is the lowest position, so with (b, 2) and (b, 5) in the index, asking for b finds (b,
  // 2).
  const auto first = index_.lower_bound({std::string(id), 0});
  if (first == index_.end() || first->first != id) return std::nullopt;
  const size_t position = first->second;
  index_.erase(first);
  entries_.erase(position);
  return position;
}

}  // namespace zarvick::mistral_vibe
