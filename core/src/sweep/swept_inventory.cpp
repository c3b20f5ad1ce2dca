#include "sweep/swept_inventory.h"

#include <cstring>
#include <type_traits>

#include "base/file.h"
#include "base/output.h"
#include "base/path.h"
#include "ingest/sync_state_file.h"
#include "sweep/field_hash.h"

namespace zarvick {
namespace {

/// Names the format, and its version. The numbers after it are in this machine's byte order: a record is only ever
/// read where it was written. Since version 2 a file's key is taken from the status memo's hash of its path.
constexpr std::string_view HEADER = "zarvick swept inventory 2\n";
constexpr std::string_view NAME_SUFFIX = ".sync-inventory";
constexpr uint64_t CHECKSUM_BASIS = 0x510e527fade682d1;
static_assert(std::is_trivially_copyable_v<InventoryPair> && sizeof(InventoryPair) == 2 * sizeof(uint64_t));

uint64_t checksum_of(std::string_view bytes) { return digest_fields(CHECKSUM_BASIS, {bytes}); }

template <class Number>
void put(std::string& out, Number number) {
  out.append(reinterpret_cast<const char*>(&number), sizeof number);
}

void put_text(std::string& out, std::string_view text) {
  put(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

/// Takes the record's fields in order; a field that runs past the end makes every later one fail.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::string_view> take_bytes(uint64_t size) {
    if (size > bytes_.size()) return std::nullopt;
    const auto taken = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return taken;
  }

  template <class Number>
  std::optional<Number> take() {
    const auto bytes = take_bytes(sizeof(Number));
    if (!bytes) return std::nullopt;
    Number number;
    std::memcpy(&number, bytes->data(), sizeof number);
    return number;
  }

  std::optional<std::string_view> take_text() {
    return take<uint32_t>().and_then([&](uint32_t size) { return take_bytes(size); });
  }

  std::optional<std::vector<InventoryPair>> take_pairs() {
    const auto count = take<uint64_t>();
    if (!count || *count > bytes_.size() / sizeof(InventoryPair)) return std::nullopt;
    const auto bytes = take_bytes(*count * sizeof(InventoryPair));
    if (!bytes) return std::nullopt;
    std::vector<InventoryPair> pairs(*count);
    // An empty vector may have no storage at all, which no copy may be handed.
    if (!pairs.empty()) std::memcpy(pairs.data(), bytes->data(), bytes->size());
    return pairs;
  }

  bool at_end() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

std::optional<SweptInventory> parse_sources(std::string_view body) {
  Fields fields(body);
  const auto cursors = fields.take<uint64_t>();
  const auto evidence = fields.take<uint64_t>();
  const auto count = fields.take<uint32_t>();
  if (!count) return std::nullopt;
  SweptInventory inventory{.rows = {.cursors = *cursors, .continuity_evidence = *evidence}};
  for (uint32_t index = 0; index < *count; ++index) {
    const auto name = fields.take_text();
    const auto part = name ? fields.take_text() : std::nullopt;
    auto pairs = part ? fields.take_pairs() : std::nullopt;
    if (!pairs) return std::nullopt;
    inventory.sources.insert_or_assign(std::string(*name),
                                       SweptInventory::Source{.part = std::string(*part), .pairs = std::move(*pairs)});
  }
  if (!fields.at_end()) return std::nullopt;
  return inventory;
}

/// The size of the record of these files, so that it is written into one buffer of the right size.
size_t record_size(const SourceFingerprint& fingerprint) {
  size_t size = HEADER.size() + 2 * sizeof(uint64_t) + sizeof(uint32_t) + sizeof(uint64_t);
  for (const auto& [source, files] : fingerprint.files) {
    size += 2 * sizeof(uint32_t) + source.size() + fingerprint.parts.at(source).size() + sizeof(uint64_t) +
            files.files().size() * sizeof(InventoryPair);
  }
  return size;
}

/// The pairs that `last` recorded for the source; none when it has no record of it.
std::span<const InventoryPair> recorded_pairs(const SweptInventory* last, std::string_view source) {
  if (!last) return {};
  const auto recorded = last->sources.find(source);
  if (recorded == last->sources.end()) return {};
  return recorded->second.pairs;
}

}  // namespace

Result<UnfollowedRows> count_unfollowed_rows(sql::Connection& store) {
  return UnfollowedRows{
      .cursors = TRY(store.one<uint64_t>("SELECT COUNT(*) FROM transcript_cursors")),
      .continuity_evidence = TRY(store.one<uint64_t>("SELECT COUNT(*) FROM session_continuity_evidence"))};
}

std::string swept_inventory_path(std::string_view database_path) {
  const auto name = file_name(database_path);
  return join_path(parent_path(database_path).value_or("."), fmt::format("{}{}", name.value_or(""), NAME_SUFFIX));
}

std::optional<SweptInventory> read_swept_inventory(std::string_view path) {
  const auto bytes = read_file_within(path, MAX_BOOKKEEPING_BYTES);
  if (!bytes && !bytes.error().is(ErrorKind::NotFound)) {
    print_warning("zarvick: could not read {} ({}); looking at every file again", path, bytes.error());
  }
  if (!bytes || !bytes->starts_with(HEADER) || bytes->size() < HEADER.size() + sizeof(uint64_t)) return std::nullopt;
  const std::string_view whole(*bytes);
  const auto body = whole.substr(HEADER.size(), whole.size() - HEADER.size() - sizeof(uint64_t));
  const auto checksum = Fields(whole.substr(whole.size() - sizeof(uint64_t))).take<uint64_t>();
  if (checksum != checksum_of(body)) return std::nullopt;
  return parse_sources(body);
}

Result<void> write_swept_inventory(std::string_view path, const SourceFingerprint& fingerprint, sql::Connection& store,
                                   const SweptInventory* last) {
  const UnfollowedRows rows = TRY(count_unfollowed_rows(store));
  std::string bytes;
  bytes.reserve(record_size(fingerprint));
  bytes.append(HEADER);
  put(bytes, rows.cursors);
  put(bytes, rows.continuity_evidence);
  put(bytes, static_cast<uint32_t>(fingerprint.files.size()));
  for (const auto& [source, files] : fingerprint.files) {
    put_text(bytes, source);
    put_text(bytes, fingerprint.parts.at(source));
    put(bytes, static_cast<uint64_t>(files.files().size()));
    const auto last_pairs = recorded_pairs(last, source);
    for (const auto& file : files.files()) put(bytes, files.recorded_pair(file, last_pairs));
  }
  put(bytes, checksum_of(std::string_view(bytes).substr(HEADER.size())));
  // The sync lock keeps a second writer out, so one temporary name serves; a crash leaves it to the next write.
  const std::string_view pieces[] = {bytes};
  return replace_file(path, std::string(path) + ".tmp", pieces);
}

std::optional<std::vector<std::string>> changed_files(const InventoryFiles& now, std::span<const InventoryPair> then) {
  std::vector<std::string> changed;
  auto before = then.begin();
  for (const auto& file : now.files()) {
    if (before != then.end() && before->key < file.pair.key) return std::nullopt;
    if (before != then.end() && before->key == file.pair.key) {
      if (before++->digest == file.pair.digest) continue;
    }
    changed.emplace_back(file.locator);
  }
  if (before != then.end()) return std::nullopt;
  return changed;
}

}  // namespace zarvick
