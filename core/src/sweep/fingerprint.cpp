#include "sweep/fingerprint.h"

#include <array>
#include <bit>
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

/// A root that appears or goes away changes the fingerprint even while it holds no session, so that the sync after
/// it returns can retire the sessions whose files went with it.
void fold_plugin_roots(const ProviderRoots& roots, InventoryDigest& digest) {
  for (const auto& [source, plugin] : roots.plugins) {
    for (const auto& root : plugin.roots) {
      const auto status = stat_path(root);
      if (status) digest.fold_inventory_record("root", root, status->is_directory() ? "directory" : "other");
    }
  }
}

Result<std::string> collect_connector_inventory(SourceTable sources, const ProviderContext& context,
                                                const Connectors& connectors) {
  InventoryDigest digest;
  fold_plugin_roots(context.roots, digest);
  for (const auto* source : sources) {
    const auto extra_inventory = sweep_hooks(source).extra_inventory;
    if (!extra_inventory) continue;
    for (const auto& record : extra_inventory(context.roots)) {
      digest.fold_inventory_record("sweep", record.locator, record.stamp);
    }
  }
  for (const auto& connector : connectors) {
    const Candidates inventory = TRY(connector->inventory_candidates(context));
    for (const auto& record : inventory) digest.fold_inventory_record(record.source, record.locator, record.stamp);
  }
  // A file replaced by one of the same size and time between this look and a later one would otherwise be passed
  // over by this sync, which decides from this look, and by every sync after it, whose fingerprint would be the same.
  visit_recalled_statuses(
      [&](std::string_view path, const FileStat& status) { digest.fold_file_identity(path, status); });
  return digest.text();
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

std::string InventoryDigest::text() const { return fmt::format("{}:{}:{:016x}", count_, size_sum_, hash_sum_); }

std::string ingest_generation_fingerprint(SourceTable sources) {
  return fmt::format("g{:016x}", hash_fields(GENERATION_HASH_BASIS, {INGEST_GENERATION, generation_text(sources)}));
}

Result<std::string> catalog_source_fingerprint(SourceTable sources, const ProviderContext& context,
                                               const Connectors& connectors) {
  std::vector<std::string> parts{ingest_generation_fingerprint(sources)};
  for (const auto* source : sources) {
    if (const auto settings = sweep_hooks(source).settings_fingerprint) parts.push_back(settings());
  }
  parts.push_back(TRY(collect_connector_inventory(sources, context, connectors)));
  return join(parts, "/");
}

}  // namespace zarvick
