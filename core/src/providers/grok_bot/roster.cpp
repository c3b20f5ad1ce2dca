/*
 * Reads rosters and looks up titles in them, by row for a captured payload and through a cache for
 * the catalog. Both ways take the first row with an id, so they agree on duplicates.
 */
#include "providers/grok_bot/roster.h"

#include "json/parse.h"
#include "providers/grok_bot/format.h"
#include "providers/kit/reading.h"

namespace zarvick::grok_bot {
namespace {

constexpr uint64_t MAX_ROSTER_BYTES = 512 << 10;

}  // namespace

std::optional<std::string> read_roster(const ProviderRoots& roots, std::string_view path) {
  // An error becomes an absent roster here, so callers cannot tell the two apart.
  return kit::read_bounded_file(roots, SOURCE, path, MAX_ROSTER_BYTES).value_or(std::nullopt);
}

// The result refers into `roster`, which must outlive it.
const json::Value& roster_row(const json::Value& roster, std::string_view session_id) {
  for (const auto& row : roster["value"]["rows"].items()) {
    if (row["id"].string() == session_id) return row;
  }
  return json::Value::absent();
}

RosterTitles::TitlesById RosterTitles::load(const ProviderContext& context, std::string_view path) {
  const auto bytes = read_roster(context.roots, path);
  if (!bytes) return {};
  ++context.counters.files_opened;
  context.counters.bytes_read += bytes->size();
  const auto roster = json::parse_or_absent(*bytes);
  TitlesById titles;
  for (const auto& row : roster["value"]["rows"].items()) {
    // `emplace` keeps the first title of an id. The titles are copied, as the parsed roster ends
    // with this function.
    if (const auto id = row["id"].string()) titles.emplace(*id, owned(entry_title(row)));
  }
  return titles;
}

std::optional<std::string> RosterTitles::title_of(const ProviderContext& context, const Replica& replica) {
  const auto cache = rosters_.access();
  if (!cache.content) cache.content.emplace();
  const auto [roster, is_new] = cache.content->try_emplace(replica.roster_path);
  // A roster that could not be read is stored as an empty map, so it is not tried again for the
  // next conversation.
  if (is_new) roster->second = load(context, replica.roster_path);
  // An id that the roster lacks is added with an absent title.
  return roster->second[replica.session_id];
}

}  // namespace zarvick::grok_bot
