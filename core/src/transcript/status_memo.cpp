#include "transcript/status_memo.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory_resource>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "transcript/status_prefetch.h"

namespace zarvick {
namespace {

size_t hash_path(std::string_view path) { return mix_bytes(path.size(), path); }

/// A path as the directory that holds it and its name, when the name is one that a listing can hold.
struct EntryPath {
  std::string_view directory;
  std::string_view name;
};

/// The first eight bytes of a name as a number that orders as they do, the bytes past a short name's end as zeros.
/// No name holds a NUL, so names whose numbers are equal are either both eight bytes or longer, or the same name.
uint64_t ordering_prefix(std::string_view name) {
  uint64_t word = 0;
  std::memcpy(&word, name.data(), std::min(name.size(), sizeof word));
  return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
}

/// An entry with the prefix that orders it, so that most comparisons of a sort are one of numbers.
struct OrderedEntry {
  uint64_t prefix;
  ListedEntry entry;

  bool operator<(const OrderedEntry& other) const {
    return prefix != other.prefix ? prefix < other.prefix : entry.name < other.entry.name;
  }
};

std::optional<EntryPath> split_entry_path(std::string_view path) {
  // The last separator found by `memrchr`, since every first look at a file splits its path.
  const void* found = path.empty() ? nullptr : memrchr(path.data(), '/', path.size());
  if (!found || found == path.data()) return std::nullopt;
  const size_t slash = static_cast<size_t>(static_cast<const char*>(found) - path.data());
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return EntryPath{path.substr(0, slash), name};
}

}  // namespace

struct StatusMemo {
  StatusMemo() = default;
  /// A memo whose prefetch shares the threads of another's.
  explicit StatusMemo(std::shared_ptr<StatusPrefetch::Pool> pool) : prefetch(std::move(pool)) {}

  /// Looks a path up without copying it, eight bytes at a time: every look at a file hashes its path.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return hash_path(path); }
  };

  template <class Value>
  using ByPath = std::unordered_map<std::string, Value, PathHash, std::equal_to<>>;

  /// What a path resolved to (itself, or its compressed sibling), and who asked for it.
  struct Found {
    TranscriptStatus status;
    Askers askers = 0;
  };

  /// A file's path with its hash, taken once for both the lookup and the entry that a first look adds.
  struct HashedPath {
    std::string_view path;
    size_t hash;

    explicit HashedPath(std::string_view path) : path(path), hash(hash_path(path)) {}
    HashedPath(std::string_view path, size_t hash) : path(path), hash(hash) {}
    bool operator==(const HashedPath& other) const { return path == other.path; }
  };
  struct HashOfPath {
    size_t operator()(const HashedPath& key) const { return key.hash; }
  };

  /// Every file of every source has an entry, and all of them go at once with the memo, so their paths and nodes are
  /// carved from one growing buffer rather than allocated one by one. Apart from the rest, so that a memo can take
  /// another's whole.
  struct Statuses {
    std::pmr::monotonic_buffer_resource arena;
    std::pmr::unordered_map<HashedPath, Found, HashOfPath> found{&arena};
  };
  std::unique_ptr<Statuses> statuses = std::make_unique<Statuses>();

  /// A key whose path lives as long as the memo: a path that a kept listing holds, as a walk's files are, is not
  /// copied.
  HashedPath kept(const HashedPath& key) {
    if ((open_directory.listing && open_directory.listing->holds(key.path)) || prefetch.holds(key.path)) return key;
    char* text = static_cast<char*>(statuses->arena.allocate(key.path.size(), 1));
    std::memcpy(text, key.path.data(), key.path.size());
    return {{text, key.path.size()}, key.hash};
  }
  ByPath<std::shared_ptr<const DirectoryListing>> listings;
  ByPath<std::shared_ptr<const FoundFiles>> walks;
  ByPath<std::string> canonical_paths;

  /// The listed directory whose entries were looked at last, held open: a walk's files are asked for one directory
  /// after another, and a look inside an open directory spares the walk of its path, which costs the system most of a
  /// look. Only a directory that the memo listed is opened, since it is likely to be asked for again.
  struct OpenDirectory {
    std::string_view path;  ///< A key of `listings`.
    const DirectoryListing* listing = nullptr;
    Descriptor descriptor;
  };
  OpenDirectory open_directory;

  const DirectoryListing* kept_listing(std::string_view directory) const {
    const auto known = listings.find(directory);
    return known == listings.end() ? nullptr : known->second.get();
  }

  /// The directory open, if the memo listed it. One that fails to open is tried once, and its files are looked at by
  /// their paths, which tells what is wrong.
  const Descriptor* opened(std::string_view directory) {
    if (!open_directory.listing || open_directory.path != directory) {
      const auto known = listings.find(directory);
      if (known == listings.end()) return nullptr;
      auto descriptor = open_directory_for_lookup(directory);
      open_directory = {known->first, known->second.get(), std::move(descriptor).value_or(Descriptor())};
    }
    return open_directory.descriptor.number() >= 0 ? &open_directory.descriptor : nullptr;
  }

  /// What the first look at a path finds: the prefetch's answer, or a look inside its directory, if that is open or
  /// listed.
  Result<TranscriptStatus> first_look(std::string_view path) {
    const auto entry = split_entry_path(path);
    auto prefetched = entry ? prefetch.take(entry->directory, entry->name) : std::nullopt;
    if (prefetched) return *std::move(prefetched);
    const Descriptor* directory = entry ? opened(entry->directory) : nullptr;
    return directory ? resolve_transcript_status_in(*directory, entry->name) : resolve_transcript_status(path);
  }

  /// Moves in what `other` found, and keeps it alive, since the paths that its statuses are keyed by lie in it.
  void take_over(std::unique_ptr<StatusMemo> other, void* visit, SharedStatusVisitor visitor) {
    other->open_directory = OpenDirectory();
    // The larger table is kept whole, and the entries of the other are copied into it.
    const bool adopted = other->statuses->found.size() > statuses->found.size();
    if (adopted) std::swap(statuses, other->statuses);
    auto& table = statuses->found;
    table.reserve(table.size() + other->statuses->found.size());
    for (const auto& [key, copied] : other->statuses->found) {
      const auto [known, added] = table.try_emplace(key, copied);
      if (added) continue;
      const Found ours = adopted ? copied : known->second;
      const Found theirs = adopted ? known->second : copied;
      if (visitor) {
        visitor(visit, {.path = known->first.path,
                        .path_hash = known->first.hash,
                        .kept = ours.status.status,
                        .kept_askers = ours.askers,
                        .lent = theirs.status.status,
                        .lent_askers = theirs.askers});
      }
      known->second = {.status = ours.status, .askers = ours.askers | theirs.askers};
    }
    // Their nodes are moved, not copied; a path that both hold keeps this memo's entry.
    listings.merge(other->listings);
    walks.merge(other->walks);
    canonical_paths.merge(other->canonical_paths);
    taken_over.push_back(std::move(other));
  }
  /// The memos taken over, whose paths and listings the statuses above still point into.
  std::vector<std::unique_ptr<StatusMemo>> taken_over;

  /// Looks at the entries of the listings it keeps ahead of their first looks; last, so that it stops first, and no
  /// thread touches what it was handed once the listings go.
  StatusPrefetch prefetch;
};

namespace {

thread_local StatusMemo* installed_memo = nullptr;

/// Tears down one memo at a time, each on a thread of its own that, like the module's other threads, nothing waits for:
/// neither a worker thread's end nor the process's.
class MemoTeardown {
 public:
  void start(std::unique_ptr<StatusMemo> memo) {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
    try {
      std::thread([this, memo = std::move(memo)]() mutable {
        memo.reset();
        finish();
      }).detach();
      busy_ = true;
    } catch (...) {
      // The memo went with the thread that could not start, since a destructor must not throw.
    }
  }

 private:
  void finish() {
    const std::lock_guard lock(mutex_);
    busy_ = false;
    idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  bool busy_ = false;
};

void tear_down_aside(std::unique_ptr<StatusMemo> memo) {
  // Never destroyed, since a teardown may still be under way when the process ends.
  static auto* const teardown = new MemoTeardown;
  teardown->start(std::move(memo));
}
thread_local Askers noting_asker = 0;

/// The installed memo's entry for the path, which a first look takes.
Result<const TranscriptStatus*> recall(std::string_view path) {
  const StatusMemo::HashedPath key(path);
  auto& table = installed_memo->statuses->found;
  auto known = table.find(key);
  if (known == table.end()) {
    StatusMemo::Found found{TRY(installed_memo->first_look(path))};
    known = table.emplace(installed_memo->kept(key), found).first;
  }
  known->second.askers |= noting_asker;
  return &known->second.status;
}

}  // namespace

StatusMemoScope::StatusMemoScope(Teardown teardown) : teardown_(teardown) {
  if (installed_memo) return;
  memo_ = std::make_unique<StatusMemo>();
  installed_.emplace(installed_memo, memo_.get());
}

StatusMemoScope::StatusMemoScope(LentStatusMemo& lent) : lent_(lent.memo_.get()) {
  installed_.emplace(installed_memo, lent_);
}

StatusMemoScope::~StatusMemoScope() {
  // Only the memo that takes the lent one over is asked for more, and it asks its own prefetch.
  if (lent_) lent_->prefetch.stop();
  // Uninstalled first, so that nothing on this thread looks into the memo while it goes.
  installed_.reset();
  if (memo_ && teardown_ == Teardown::Aside) tear_down_aside(std::move(memo_));
}

LentStatusMemo::LentStatusMemo()
    : memo_(std::make_unique<StatusMemo>(installed_memo ? installed_memo->prefetch.shared_pool() : nullptr)) {}

LentStatusMemo::~LentStatusMemo() = default;

void take_over_status_memo(LentStatusMemo& lent, void* visit, SharedStatusVisitor visitor) {
  auto taken = std::exchange(lent.memo_, std::make_unique<StatusMemo>());
  if (installed_memo) installed_memo->take_over(std::move(taken), visit, visitor);
}

StatusNoteScope::StatusNoteScope(size_t asker) : installed_(noting_asker, asker_bit(asker)) {}

Result<FileStat> recall_transcript_status(std::string_view path) {
  if (!installed_memo) return TRY(resolve_transcript_path(path)).status;
  return TRY(recall(path))->status;
}

Result<TranscriptStat> recall_transcript_stat(std::string_view path) {
  if (!installed_memo) return stat_transcript(path);
  return stat_resolved_transcript(resolved_transcript(path, *TRY(recall(path))));
}

DirectoryListing::DirectoryListing(std::string_view directory, PackedListing packed) : status(packed.status) {
  // As `join_path` joins them.
  const std::string_view separator = directory.empty() || directory.ends_with('/') ? "" : "/";
  const size_t prefix = directory.size() + separator.size();
  // Sized once, so that the views into it hold.
  paths_.resize(packed.entries.size() * prefix + packed.names.size());
  std::vector<OrderedEntry> ordered;
  ordered.reserve(packed.entries.size());
  char* at = paths_.data();
  for (const PackedEntry& entry : packed.entries) {
    std::memcpy(at, directory.data(), directory.size());
    std::memcpy(at + directory.size(), separator.data(), separator.size());
    std::memcpy(at + prefix, packed.names.data() + entry.name_at, entry.name_size);
    const std::string_view path(at, prefix + entry.name_size);
    const std::string_view name = path.substr(prefix);
    ordered.push_back({ordering_prefix(name), {name, path, entry.type}});
    at += path.size();
  }
  // By name, as the bytes order; every directory of every walk is sorted at each sync.
  std::sort(ordered.begin(), ordered.end());
  entries.reserve(ordered.size());
  for (const OrderedEntry& entry : ordered) entries.push_back(entry.entry);
}

const ListedEntry* DirectoryListing::find(std::string_view name) const {
  const auto found = std::ranges::lower_bound(entries, name, {}, &ListedEntry::name);
  return found != entries.end() && found->name == name ? &*found : nullptr;
}

bool DirectoryListing::holds(std::string_view text) const {
  const std::less<const char*> before;
  return !before(text.data(), paths_.data()) && !before(paths_.data() + paths_.size(), text.data() + text.size());
}

Result<std::shared_ptr<const DirectoryListing>> recall_directory_listing(std::string_view directory) {
  if (installed_memo) {
    const auto known = installed_memo->listings.find(directory);
    if (known != installed_memo->listings.end()) return known->second;
    if (auto ahead = installed_memo->prefetch.take_listing(directory)) {
      return installed_memo->listings.emplace(directory, std::move(ahead)).first->second;
    }
  }
  auto listed = list_directory_packed(directory);
  if (!listed) {
    // Only a directory that can be looked at but not listed fails.
    const auto status = stat_path(directory);
    if (!status || !status->is_directory()) return nullptr;
    return fail(std::move(listed.error()));
  }
  if (!*listed) return nullptr;
  auto listing = std::make_shared<const DirectoryListing>(directory, std::move(**listed));
  if (installed_memo) {
    installed_memo->listings.emplace(directory, listing);
    installed_memo->prefetch.start(directory, listing);
  }
  return listing;
}

bool recall_is_regular_file(std::string_view path) {
  const auto entry = installed_memo ? split_entry_path(path) : std::nullopt;
  const DirectoryListing* listing = entry ? installed_memo->kept_listing(entry->directory) : nullptr;
  if (!listing) return is_regular_file(path);
  const ListedEntry* listed = listing->find(entry->name);
  if (!listed) return false;
  return listed->type == FileType::Symlink ? is_regular_file(path) : listed->type == FileType::Regular;
}

Result<std::shared_ptr<const FoundFiles>> recall_walk(std::string_view key,
                                                      const std::function<Result<FoundFiles>()>& walk) {
  if (installed_memo) {
    const auto known = installed_memo->walks.find(key);
    if (known != installed_memo->walks.end()) return known->second;
  }
  auto files = std::make_shared<const FoundFiles>(TRY(walk()));
  if (installed_memo) installed_memo->walks.emplace(key, files);
  return files;
}

Result<std::string> recall_canonical_path(std::string_view path) {
  if (!installed_memo) return canonical_path(path);
  const auto known = installed_memo->canonical_paths.find(path);
  if (known != installed_memo->canonical_paths.end()) return known->second;
  std::string canonical = TRY(canonical_path(path));
  return installed_memo->canonical_paths.emplace(path, std::move(canonical)).first->second;
}

bool status_memo_installed() { return installed_memo != nullptr; }

size_t recalled_status_count() { return installed_memo ? installed_memo->statuses->found.size() : 0; }

void visit_recalled_statuses_with(void* visit, StatusVisitor visitor) {
  if (!installed_memo) return;
  for (const auto& [key, found] : installed_memo->statuses->found) {
    visitor(visit, key.path, key.hash, found.status.status, found.askers);
  }
}

uint64_t recalled_path_hash(std::string_view path) { return hash_path(path); }

}  // namespace zarvick
