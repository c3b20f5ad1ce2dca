#include "sweep/fingerprint.h"

#include <array>
#include <bit>
#include <map>
#include <unordered_map>
#include <vector>

#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "sweep/field_hash.h"
#include "sweep/hooks.h"
#include "transcript/status_memo.h"

namespace zarvick {
namespace {

constexpr std::string_view INGEST_GENERATION = "18";
constexpr uint64_t GENERATION_HASH_BASIS = 0x7e3996ce76cf10c;
/// The upgrades that concern the shared writers rather than one source.
constexpr std::string_view SHARED_COUNTERS[] = {"tool_result_fidelity=1", "raw_message_facts=5"};

/// The size that a piece of a stamp ends in, or 0.
uint64_t size_of_piece(std::string_view piece) {
  const auto halves = rsplit_once(piece, ":");
  return parse_integer<uint64_t>(halves ? halves->second : piece).value_or(0);
}

/// A stamp is one or more pieces, joined by "|", that usually end in ":{size}".
uint64_t sum_of_sizes(std::string_view stamp) {
  uint64_t sum = 0;
  if (!stamp.contains('|')) return size_of_piece(stamp);
  for (const auto piece : split(stamp, "|")) sum += size_of_piece(piece);
  return sum;
}

std::string generation_text(SourceTable sources) {
  std::vector<std::string> parts;
  const auto add = [&](const auto& texts) { parts.insert(parts.end(), std::begin(texts), std::end(texts)); };
  for (const auto* source : sources) add(sweep_hooks(source).generation_stamps);
  for (const auto* source : sources) {
    if (source->is_plugin()) parts.push_back(fmt::format("{}:{}", source->source, source->version_tag));
  }
  add(SHARED_COUNTERS);
  for (const auto* source : sources) add(sweep_hooks(source).generation_counters);
  return join(parts, "|");
}

/// The whole digest and one for each source, with the paths whose status each source's inventory asked for.
struct InventoryDigests {
  /// Looks a path up without copying it.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
  };

  InventoryDigest whole;
  std::map<std::string, InventoryDigest, std::less<>> parts;
  std::unordered_map<std::string, std::vector<std::string>, PathHash, std::equal_to<>> askers;

  /// Each record and identity is digested once, and then folded into the whole and into its parts.
  void fold(std::string_view source, std::string_view label, std::string_view locator, std::string_view stamp) {
    InventoryDigest record;
    record.fold_inventory_record(label, locator, stamp);
    whole.fold_digest(record);
    part(source).fold_digest(record);
  }

  InventoryDigest& part(std::string_view source) {
    auto found = parts.find(source);
    if (found == parts.end()) found = parts.emplace(std::string(source), InventoryDigest()).first;
    return found->second;
  }

  /// Runs `take`, noting for `source` the paths whose status it asks for.
  template <class Take>
  auto noting(std::string_view source, Take take) {
    std::vector<std::string> noted;
    const StatusNoteScope notes(noted);
    auto taken = take();
    for (auto& path : noted) {
      auto& sources = askers[std::move(path)];
      if (!contains(sources, source)) sources.emplace_back(source);
    }
    return taken;
  }

  void fold_identity(std::string_view path, const FileStat& status) {
    InventoryDigest identity;
    identity.fold_file_identity(path, status);
    whole.fold_digest(identity);
    const auto found = askers.find(path);
    if (found == askers.end()) return;
    for (const auto& source : found->second) part(source).fold_digest(identity);
  }
};

/// A root that appears or goes away changes the fingerprint even while it holds no session, so that the sync after
/// it returns can retire the sessions whose files went with it.
void fold_plugin_roots(const ProviderRoots& roots, InventoryDigests& digests) {
  for (const auto& [source, plugin] : roots.plugins) {
    for (const auto& root : plugin.roots) {
      const auto status = stat_path(root);
      if (status) digests.fold(source, "root", root, status->is_directory() ? "directory" : "other");
    }
  }
}

Result<InventoryDigests> collect_connector_inventory(SourceTable sources, const ProviderContext& context,
                                                     const Connectors& connectors) {
  InventoryDigests digests;
  fold_plugin_roots(context.roots, digests);
  for (const auto* source : sources) {
    const auto extra_inventory = sweep_hooks(source).extra_inventory;
    if (!extra_inventory) continue;
    const auto records = digests.noting(source->source, [&] { return extra_inventory(context.roots); });
    for (const auto& record : records) digests.fold(source->source, "sweep", record.locator, record.stamp);
  }
  for (const auto& connector : connectors) {
    const auto source = connector->source_name();
    const Candidates inventory = TRY(digests.noting(source, [&] { return connector->inventory_candidates(context); }));
    for (const auto& record : inventory) digests.fold(source, record.source, record.locator, record.stamp);
  }
  // A file replaced by one of the same size and time between this look and a later one would otherwise be passed
  // over by this sync, which decides from this look, and by every sync after it, whose fingerprint would be the same.
  visit_recalled_statuses([&](std::string_view path, const FileStat& status) { digests.fold_identity(path, status); });
  return digests;
}

}  // namespace

void InventoryDigest::fold_inventory_record(std::string_view label, std::string_view locator, std::string_view stamp) {
  ++count_;
  size_sum_ += sum_of_sizes(stamp);
  hash_sum_ += hash_fields(FNV_OFFSET_BASIS, {label, locator, stamp});
}

void InventoryDigest::fold_file_identity(std::string_view path, const FileStat& status) {
  // As raw bytes, since a digest is only ever compared with one taken on the same machine. With the path, so that two
  // files that trade places change the digest.
  const auto identity = std::bit_cast<std::array<char, 24>>(
      std::array{static_cast<uint64_t>(status.ctime_ns), status.device, status.inode});
  hash_sum_ += hash_fields(FNV_OFFSET_BASIS, {"identity", path, {identity.data(), identity.size()}});
}

void InventoryDigest::fold_digest(const InventoryDigest& other) {
  count_ += other.count_;
  size_sum_ += other.size_sum_;
  hash_sum_ += other.hash_sum_;
}

std::string InventoryDigest::text() const { return fmt::format("{}:{}:{:016x}", count_, size_sum_, hash_sum_); }

std::string ingest_generation_fingerprint(SourceTable sources) {
  return fmt::format("g{:016x}", hash_fields(GENERATION_HASH_BASIS, {INGEST_GENERATION, generation_text(sources)}));
}

Result<SourceFingerprint> catalog_source_fingerprint(SourceTable sources, const ProviderContext& context,
                                                     const Connectors& connectors) {
  const std::string generation = ingest_generation_fingerprint(sources);
  std::vector<std::string> settings(sources.size());
  std::vector<std::string> whole{generation};
  for (size_t index = 0; index < sources.size(); ++index) {
    const auto settings_fingerprint = sweep_hooks(sources[index]).settings_fingerprint;
    if (settings_fingerprint) whole.push_back(settings[index] = settings_fingerprint());
  }
  InventoryDigests digests = TRY(collect_connector_inventory(sources, context, connectors));
  whole.push_back(digests.whole.text());

  SourceFingerprint fingerprint{.text = join(whole, "/")};
  for (size_t index = 0; index < sources.size(); ++index) {
    const auto name = sources[index]->source;
    fingerprint.parts.emplace(name, fmt::format("{}/{}/{}", generation, settings[index], digests.part(name).text()));
  }
  return fingerprint;
}

}  // namespace zarvick
