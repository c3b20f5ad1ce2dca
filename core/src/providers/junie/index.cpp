#include "providers/junie/index.h"

#include "base/file.h"
#include "base/little_endian.h"
#include "providers/junie/format.h"
#include "providers/junie/roots.h"
#include "providers/kit/jsonl.h"
#include "providers/kit/reading.h"

namespace zarvick::junie {
namespace {

constexpr uint64_t MAX_INDEX_BYTES = 8 << 20;

constexpr std::string_view UNREADABLE = "JUNIE_INDEX_UNREADABLE";
constexpr std::string_view TOO_LARGE = "JUNIE_INDEX_TOO_LARGE";
constexpr std::string_view INVALID = "JUNIE_INVALID_INDEX";

constexpr kit::LinePolicy INDEX_LINES{kit::BlankLines::JsonSpace, kit::LastLine::ParsedIfComplete, INVALID};

Result<void> check_entry(const json::Value& entry, const kit::Jsonl&) {
  if (entry["sessionId"].is_string() && entry["createdAt"].integer() && entry["updatedAt"].integer()) return {};
  return fail("{}", INVALID);
}

/// The index with its bytes, or with the reason why it has none.
Index read_bytes(const std::string& path) {
  const auto file = File::open(path);
  if (!file) return {.issue = UNREADABLE};
  const uint64_t size = file->status_at_open().size;
  if (size > MAX_INDEX_BYTES) return {.issue = TOO_LARGE, .excessive_size = size};
  auto bytes = file->read(0, MAX_INDEX_BYTES + 1);
  if (!bytes) return {.issue = UNREADABLE};
  if (bytes->size() > MAX_INDEX_BYTES) return {.issue = TOO_LARGE, .excessive_size = bytes->size()};
  return {.path = path, .bytes = std::move(*bytes)};
}

Result<void> parse_entries(Index& index) {
  auto lines = kit::parse_jsonl(index.bytes, INDEX_LINES, check_entry);
  if (!lines) {
    if (lines.error().is(ErrorKind::Cancelled)) return fail(lines.error());
    index.issue = INVALID;
    return {};
  }
  for (auto& entry : lines->records) {
    const std::string id(*entry["sessionId"].string());
    if (!index.entries.try_emplace(id, std::move(entry)).second) index.repeated_ids.insert(id);
  }
  return {};
}

Result<Index> read_index(const ProviderRoots& roots, std::string_view root) {
  const auto path = join_path(root, INDEX_FILE);
  if (!TRY(unless_not_found(stat_path(path)))) return Index();
  TRY(kit::ensure_rooted(roots, SOURCE, path));
  auto index = read_bytes(path);
  TRY(parse_entries(index));
  return index;
}

}  // namespace

Result<json::Value> Index::entry(std::string_view native_id) const {
  if (repeated_ids.contains(native_id)) return fail("{}: duplicate native session ID", INVALID);
  const auto found = entries.find(native_id);
  return found == entries.end() ? json::Value() : found->second;
}

void Index::add_to(Sha256& hash) const {
  hash.update(bytes).update(issue.value_or(""));
  if (excessive_size) hash.update(TOO_LARGE).update(little_endian(*excessive_size));
}

Result<std::shared_ptr<const Index>> IndexCache::load(const ProviderRoots& roots, std::string_view root,
                                                      ProviderCounters* counters) {
  const std::lock_guard lock(mutex_);
  if (const auto cached = by_root_.find(root); cached != by_root_.end()) return cached->second;
  auto index = std::make_shared<const Index>(TRY(read_index(roots, root)));
  if (counters && index->path) {
    ++counters->files_opened;
    counters->bytes_read += index->bytes.size();
  }
  by_root_.emplace(root, index);
  return index;
}

void IndexCache::clear() {
  const std::lock_guard lock(mutex_);
  by_root_.clear();
}

}  // namespace zarvick::junie
