#include "providers/kit/database/database_files.h"

#include <algorithm>
#include <tuple>

#include "base/file.h"
#include "base/hash.h"
#include "base/path.h"
#include "base/text.h"
#include "providers/kit/listing.h"
#include "sql/foreign.h"
#include "transcript/locator.h"

namespace zarvick::kit {

std::array<std::string, 3> sidecar_paths(std::string_view database) {
  const std::string base = sql::sidecar_base(database);
  return {base + "-wal", base + "-shm", base + "-journal"};
}

std::array<std::string, 3> stamped_paths(std::string_view database) {
  const std::string base = sql::sidecar_base(database);
  return {std::string(database), base + "-wal", base + "-journal"};
}

bool database_is_selected(const PathFilter& filter, std::string_view database) {
  if (!filter) return true;
  const auto sidecars = sidecar_paths(database);
  return std::ranges::any_of(*filter, [&](const std::string& selected) {
    const auto is_selected = [&](const std::string& sidecar) { return paths_equal(sidecar, selected); };
    return path_starts_with(database, selected) || std::ranges::any_of(sidecars, is_selected);
  });
}

Result<bool> is_present(std::string_view path) { return TRY(unless_not_found(stat_path(path))).has_value(); }

Result<bool> is_present_in_roots(const SourceDescriptor& source, const ProviderRoots& roots, std::string_view path) {
  if (!TRY(is_present(path))) return false;
  const auto checked = ensure_locator_in_provider_root(source, path, roots);
  // Sidecars come and go with the assistant's connections.
  if (!checked && !checked.error().is(ErrorKind::NotFound)) return fail(checked.error());
  return checked.has_value();
}

Result<std::vector<std::string>> rooted_sidecars(const SourceDescriptor& source, const ProviderRoots& roots,
                                                 std::string_view database) {
  std::vector<std::string> present;
  for (auto& sidecar : sidecar_paths(database)) {
    if (TRY(is_present_in_roots(source, roots, sidecar))) present.push_back(std::move(sidecar));
  }
  return present;
}

Result<Candidates> inventory_in_roots(const SourceDescriptor& source, const ProviderRoots& roots,
                                      std::string_view label, std::span<const std::string> files) {
  Candidates records;
  for (const auto& file : files) {
    if (!TRY(is_present_in_roots(source, roots, file))) continue;
    auto record = TRY(unless_not_found(file_candidate(source.source, file)));
    if (!record) continue;
    record->stamp = fmt::format("{}/{}", label, record->stamp);
    records.push_back(std::move(*record));
  }
  return records;
}

Candidates newest_candidates(Candidates candidates, std::optional<size_t> limit) {
  std::ranges::stable_sort(candidates, [](const DiscoveryCandidate& a, const DiscoveryCandidate& b) {
    return std::tie(b.activity_ms, a.session_id_hint) < std::tie(a.activity_ms, b.session_id_hint);
  });
  candidates.resize(std::min(candidates.size(), limit.value_or(MAX_DATABASE_SESSIONS)));
  return candidates;
}

std::string encode_session_id(std::string_view label, std::string_view native_id) {
  return fmt::format("{}:{}", label, hex_encode(native_id));
}

Result<std::string> decode_session_id(const Label& label, std::string_view session_id) {
  const auto parts = rsplit_once(session_id, ":");
  auto native_id = hex_decode(parts ? parts->second : session_id);
  if (!native_id || !is_valid_utf8(*native_id)) return fail("invalid {} identity encoding", label.name);
  return std::move(*native_id);
}

}  // namespace zarvick::kit
