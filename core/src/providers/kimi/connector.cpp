#include <algorithm>

#include "base/file.h"
#include "base/hash.h"
#include "base/path.h"
#include "base/text.h"
#include "json/parse.h"
#include "providers/kimi/branches.h"
#include "providers/kimi/plugin.h"
#include "providers/kimi/roots.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/retirement.h"
#include "transcript/locator.h"

namespace zarvick::kimi {
namespace {

constexpr kit::LinePolicy TAIL_LINES{kit::BlankLines::None, kit::LastLine::ParsedIfComplete,
                                     "KIMI_INVALID_RECORD: malformed tail"};

/// A state that cannot be stamped still has a stamp, which changes once it can.
std::string state_stamp(const ProviderRoots& roots, std::string_view path) {
  const auto observed = kit::ensure_rooted(roots, SOURCE, path) ? ok(stat_regular_file(path)) : std::nullopt;
  return observed ? observed->stamp : "unreadable-state";
}

/// The edges from an agent to the subagents that it delegated to, which earlier versions wrote. A complete read of the
/// subagent's log drops its own; this also drops those of logs that are not read now, still being written or gone.
constexpr std::string_view DELEGATION_EDGES =
    "DELETE FROM session_relationships WHERE source = ?1 AND relationship = 'delegated' "
    "AND evidence_kind = 'kimi_parent_agent'";

/// Enough for the record that ends a copy.
constexpr uint64_t LAST_RECORD_BYTES = 4096;

/// Whether a fork copied the agent's log whole, so that its last record is the "forked" one that ends the copy. The
/// log is then the parent's subagent, which the fork did not delegate to, and no session of the fork. The main agent
/// is the fork's own, even before its first turn.
Result<bool> is_copied_whole(std::string_view wire) {
  if (file_name(parent_path(wire).value_or("")) == MAIN_AGENT) return false;
  const auto file = TRY(File::open(wire));
  const uint64_t size = TRY(file.status()).size;
  const auto tail = TRY(file.read(size - std::min(size, LAST_RECORD_BYTES)));
  const auto lines = complete_lines(tail);
  if (lines.empty()) return false;
  const auto last = lines.substr(0, lines.size() - 1);
  const auto record = ok(json::parse(last.substr(last.rfind('\n') + 1)));
  return record && (*record)["type"] == "forked";
}

Result<void> list_agents(const ProviderContext& context, std::string_view session, Candidates& candidates) {
  const auto state = join_path(session, STATE_FILE);
  for (const auto& agent :
       TRY(kit::rooted_subdirectories(context.roots, SOURCE, join_path(session, AGENTS_DIRECTORY)))) {
    const auto wire = join_path(agent, WIRE_FILE);
    if (!TRY(kit::entry_exists(wire))) continue;
    if (!kit::is_selected(context, wire) && !kit::is_selected(context, state)) continue;
    auto candidate = TRY(kit::rooted_file_candidate(context.roots, SOURCE, wire));
    if (TRY(is_copied_whole(wire))) continue;
    candidate.stamp += ":" + state_stamp(context.roots, state);
    candidates.push_back(std::move(candidate));
  }
  return {};
}

Result<json::Value> read_small_state(const ProviderContext& context, const Conversation& conversation) {
  const auto file = TRY(kit::ShallowFile::open(context, SOURCE, conversation.state_path));
  const auto bytes = TRY(file.read(0, kit::WINDOW_BYTES + 1));
  if (bytes.size() > kit::WINDOW_BYTES) {
    return LABEL.fail(
        "STATE_TOO_LARGE: discovery state exceeds 64 KiB; full hydration or sync can read the complete metadata");
  }
  auto state = TRY(json::parse(bytes));
  TRY(check_state(state, conversation.native_id));
  return state;
}

/// The records that begin in the last window and after the `head_size` bytes that have been read.
Result<json::Array> read_tail(const kit::ShallowFile& file, size_t head_size) {
  // One byte early, so that a line that begins exactly with the window is kept.
  const uint64_t start = std::max<uint64_t>(file.size() - kit::WINDOW_BYTES, head_size) - 1;
  const auto window = TRY(file.read(start, kit::WINDOW_BYTES + 1));
  const auto has_time = [](const json::Value& record, const kit::Jsonl&) -> Result<void> {
    TRY(record_time(record));
    return {};
  };
  return TRY(kit::parse_jsonl(after_first_line(window), TAIL_LINES, has_time)).records;
}

/// The records at both ends of a wire log.
struct WireSample {
  json::Array records;
  /// None is missing, from the middle or from the end.
  bool is_whole = false;
};

Result<WireSample> sample_wire(const ProviderContext& context, std::string_view path) {
  const auto file = TRY(kit::ShallowFile::open(context, SOURCE, path));
  auto head = TRY(file.head());
  if (file.size() > head.size()) {
    head.resize(complete_lines(head).size());
    if (head.empty()) return LABEL.invalid_record("oversized metadata");
  }
  auto wire = TRY(parse_wire(head));
  if (file.exceeds_head()) std::ranges::move(TRY(read_tail(file, head.size())), std::back_inserter(wire.records));
  file.count_records(wire.records.size());
  return WireSample{std::move(wire.records), !wire.partial && !file.exceeds_head()};
}

/// The session that the state names as the agent's parent: the same agent in the session that this one was forked
/// from.
json::Object lineage(const json::Value& state, const Conversation& conversation) {
  json::Object parents;
  if (const TextView origin = non_empty(state["forkedFrom"].string()); origin && *origin != conversation.native_id) {
    parents.set("forked_from", conversation.agent_session_id(*origin, conversation.agent));
  }
  return parents;
}

Result<kit::SessionSummary> summarize(const json::Value& state, const Conversation& conversation,
                                      const WireSample& wire) {
  kit::SessionSummary summary{.cwd = owned(state["cwd"].string()), .title = owned(state["title"].string())};
  for (const auto& record : wire.records) summary.activity.include(TRY(record_time(record)));
  // A record that was not read may rewind any prompt.
  if (!wire.is_whole) return summary;
  const auto inherited = inherited_records(wire.records, lineage(state, conversation)["forked_from"].string());
  summary.first_prompt = first_visible_prompt(wire.records, own_part(TRY(resolve_branches(wire.records)), inherited));
  return summary;
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const auto& bucket : TRY(kit::subdirectories_of_roots(context, SOURCE))) {
    for (const auto& session : TRY(kit::rooted_subdirectories(context.roots, SOURCE, bucket))) {
      TRY(list_agents(context, session, candidates));
    }
  }
  return kit::sorted_by_locator(std::move(candidates));
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto conversation = TRY(session_locator(context.roots, candidate.locator));
  const auto state = TRY(read_small_state(context, conversation));
  const auto wire = TRY(sample_wire(context, candidate.locator));
  const auto has_time = [](const json::Value& record) { return record_time(record).has_value(); };
  if (std::ranges::none_of(wire.records, has_time)) return fail("Kimi timestamps");

  if (store) TRY(kit::check_native_id_collision(*store, LABEL, conversation.session_id, candidate.locator));
  if (store && !wire.is_whole) {
    if (auto stored = TRY(reload_catalog_row(*store, {SOURCE, conversation.session_id}))) return stored;
  }
  return kit::with_summary(kit::shallow_session(candidate, conversation.session_id),
                           TRY(summarize(state, conversation, wire)));
}

Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  const auto conversation = TRY(session_locator(roots, locator));
  const auto state_bytes = TRY(kit::read_rooted_file(roots, SOURCE, conversation.state_path));
  auto state = TRY(with_context(json::parse(state_bytes), "KIMI_INVALID_STATE"));
  TRY(check_state(state, conversation.native_id));
  const auto wire_bytes = TRY(kit::read_rooted_file(roots, SOURCE, locator));
  auto wire = TRY(parse_wire(wire_bytes));

  const size_t count = wire.records.size();
  json::Object payload{{"sid", conversation.session_id}, {"path", locator}, {"partial", wire.partial}};
  payload.set("rows", std::move(wire.records));
  payload.set("parents", lineage(state, conversation));
  payload.set("state", std::move(state));
  return ProviderSnapshot{.fingerprint = "sha256:" + Sha256().update(wire_bytes).update(state_bytes).hex_digest(),
                          .files = {std::string(locator), conversation.state_path},
                          .payload = std::move(payload),
                          .bytes = wire_bytes.size() + state_bytes.size(),
                          .records = count};
}

Result<void> Plugin::retire(sql::Connection& store, const ProviderRoots& roots) {
  TRY(FilePlugin::retire(store, roots));
  // Earlier versions stored the logs that a fork copied whole as sessions of the fork.
  const auto is_own_log = [&](std::string_view path) {
    return !kit::ensure_rooted(roots, SOURCE, path) || !ok(is_copied_whole(path)).value_or(false);
  };
  TRY(kit::retire_unread_files(store, roots, SOURCE, is_own_log));
  return store.execute(DELEGATION_EDGES, SOURCE);
}

}  // namespace zarvick::kimi
