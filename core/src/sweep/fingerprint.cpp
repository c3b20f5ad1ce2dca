#include "sweep/fingerprint.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/awaited_thread.h"
#include "base/environment.h"
#include "base/file.h"
#include "base/number.h"
#include "base/path.h"
#include "base/sweep_control.h"
#include "base/text.h"
#include "base/time.h"
#include "source/diagnostics.h"
#include "sweep/field_hash.h"
#include "sweep/hooks.h"
#include "transcript/cold_read.h"
#include "transcript/status_memo.h"

namespace zarvick {
namespace {

constexpr std::string_view INGEST_GENERATION = "18";
constexpr uint64_t GENERATION_HASH_BASIS = 0x7e3996ce76cf10c;
/// Records and identities start from different values, so that neither can pass for the other.
constexpr uint64_t RECORD_DIGEST_BASIS = 0x2545f4914f6cdd1d;
constexpr uint64_t IDENTITY_DIGEST_BASIS = 0x6a09e667f3bcc909;
constexpr uint64_t LOCATOR_KEY_BASIS = 0x3c6ef372fe94f82b;
/// The upgrades that concern the shared writers rather than one source.
constexpr std::string_view SHARED_COUNTERS[] = {"tool_result_fidelity=1", "raw_message_facts=5"};

/// The number that the digits spell, or 0 where they spell none.
uint64_t size_of_digits(std::string_view digits) {
  // Every record's stamp is read at every sync, and nineteen digits cannot overflow, so plain digits are read by hand.
  if (!digits.empty() && digits.size() < 20) {
    uint64_t value = 0;
    for (const char digit : digits) {
      const auto offset = static_cast<unsigned>(digit - '0');
      if (offset > 9) return parse_integer<uint64_t>(digits).value_or(0);
      value = value * 10 + offset;
    }
    return value;
  }
  return parse_integer<uint64_t>(digits).value_or(0);
}

/// The size that a piece of a stamp ends in, or 0.
uint64_t size_of_piece(std::string_view piece) {
  const size_t colon = piece.rfind(':');
  return size_of_digits(colon == std::string_view::npos ? piece : piece.substr(colon + 1));
}

/// A stamp is one or more pieces, joined by "|", that usually end in ":{size}".
uint64_t sum_of_sizes(std::string_view stamp) {
  uint64_t sum = 0;
  while (true) {
    const size_t bar = stamp.find('|');
    if (bar == std::string_view::npos) return sum + size_of_piece(stamp);
    sum += size_of_piece(stamp.substr(0, bar));
    stamp.remove_prefix(bar + 1);
  }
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

/// The keys are hashes, so spread evenly: placed by their top bits into at least as many buckets as there are files,
/// each lies among a few others, which an insertion sort then passes over in a step or two.
template <class File>
void sort_by_key(std::span<File> files) {
  if (files.size() < 2) return;
  const int shift = 64 - static_cast<int>(std::min<size_t>(std::bit_width(files.size()), 20));
  std::vector<uint32_t> starts((size_t{1} << (64 - shift)) + 1);
  for (const File& file : files) ++starts[(file.pair.key >> shift) + 1];
  for (size_t bucket = 1; bucket < starts.size(); ++bucket) starts[bucket] += starts[bucket - 1];
  std::vector<File> sorted(files.size());
  for (const File& file : files) sorted[starts[file.pair.key >> shift]++] = file;
  for (size_t index = 1; index < sorted.size(); ++index) {
    for (size_t at = index; at > 0 && sorted[at - 1].pair.key > sorted[at].pair.key; --at) {
      std::swap(sorted[at - 1], sorted[at]);
    }
  }
  std::ranges::copy(sorted, files.begin());
}

thread_local int64_t look_delay_ns = 0;
thread_local bool inventories_in_turn = false;

/// The whole digest and one for each source of the table, in its order.
struct InventoryDigests {
  /// `looked_at_ns` is before the first look at a file, so that every look is at or after it.
  InventoryDigests(SourceTable sources, int64_t looked_at_ns)
      : sources(sources), looked_at_ns(looked_at_ns), parts(sources.size()), files(sources.size()) {
    for (size_t index = 0; index < sources.size(); ++index) {
      if (sweep_hooks(sources[index]).sweeps_changed_files) files[index].emplace();
    }
  }
  explicit InventoryDigests(SourceTable sources)
      : InventoryDigests(sources, saturating_add(current_time_ns(), look_delay_ns)) {}

  SourceTable sources;
  int64_t looked_at_ns;
  InventoryDigest whole;
  std::vector<InventoryDigest> parts;
  /// By source, for those whose sweep is handed the files that changed.
  std::vector<std::optional<InventoryFiles>> files;

  /// The source's place in the table, or none for a source outside it, whose records go into the whole alone.
  std::optional<size_t> index_of(std::string_view source) const {
    for (size_t index = 0; index < sources.size(); ++index) {
      if (sources[index]->source == source) return index;
    }
    return std::nullopt;
  }

  /// Each record is digested once, and then folded into the whole and into its source's part.
  void fold(std::optional<size_t> source, std::string_view label, std::string_view locator, std::string_view stamp) {
    InventoryDigest record;
    record.fold_inventory_record(label, locator, stamp);
    whole.fold_digest(record);
    if (!source) return;
    parts[*source].fold_digest(record);
    if (auto& kept = files[*source]) kept->add(locator, record.hash_sum());
  }

  /// Runs `take`, marking for `source` the statuses that it asks for.
  template <class Take>
  auto noting(std::optional<size_t> source, Take take) {
    if (!source) return take();
    const StatusNoteScope notes(*source);
    return take();
  }

  /// Calls `visit` with the place of every source that the askers name. Past the last bit of `askers`, a status that
  /// any of the sources there asked for is taken as asked for by all of them.
  template <class Visit>
  void for_each_asker(Askers askers, Visit visit) const {
    // Most files were asked for by one source, so only the bits that are set are visited.
    for (Askers left = askers; left != 0; left &= left - 1) {
      const size_t bit = static_cast<size_t>(std::countr_zero(left));
      const size_t end = bit == ASKER_BITS - 1 ? parts.size() : std::min(bit + 1, parts.size());
      for (size_t index = bit; index < end; ++index) visit(index);
    }
  }

  /// Into the whole, and into the part of every source that asked for the status.
  void fold_identity(std::string_view path, uint64_t path_hash, const FileStat& status, Askers askers) {
    InventoryDigest identity;
    identity.fold_file_identity(path, status);
    whole.fold_digest(identity);
    fold_identity_into_parts(identity, path, path_hash, recency_of(status), askers);
  }

  void fold_identity_into_parts(const InventoryDigest& identity, std::string_view path, uint64_t path_hash,
                                Recency recency, Askers askers) {
    for_each_asker(askers, [&](size_t index) {
      parts[index].fold_digest(identity);
      if (auto& kept = files[index]) kept->add_borrowed(path, path_hash, identity.hash_sum(), recency);
    });
  }

  /// The identities of every status that the thread's memo holds. The memo's paths outlive the files' settling, so
  /// the identities borrow them; the files are reserved at once.
  void fold_recalled_identities() {
    for (auto& kept : files) {
      if (kept) kept->reserve(recalled_status_count());
    }
    visit_recalled_statuses([&](std::string_view path, uint64_t path_hash, const FileStat& status, Askers askers) {
      fold_identity(path, path_hash, status, askers);
    });
  }

  /// Folds all that `other` folded, and takes its files.
  void fold_digests(InventoryDigests&& other) {
    whole.fold_digest(other.whole);
    for (size_t index = 0; index < parts.size(); ++index) {
      parts[index].fold_digest(other.parts[index]);
      if (files[index] && other.files[index]) files[index]->take_files_of(std::move(*other.files[index]));
    }
  }

  /// For a path whose identity this folded from one memo's look and `other` from another's, when a memo takes the
  /// other over: the path keeps the status that it kept, and folds as if that had been asked for by both memos'
  /// askers, once in the whole and once in each part.
  void fold_shared_identity(const SharedStatus& shared) {
    InventoryDigest lent;
    lent.fold_file_identity(shared.path, shared.lent);
    whole.withdraw_digest(lent);
    const Recency lent_recency = recency_of(shared.lent);
    for_each_asker(shared.lent_askers, [&](size_t index) {
      parts[index].withdraw_digest(lent);
      if (auto& kept = files[index]) kept->withdraw(shared.path, shared.path_hash, lent.hash_sum(), lent_recency);
    });
    InventoryDigest kept;
    kept.fold_file_identity(shared.path, shared.kept);
    fold_identity_into_parts(kept, shared.path, shared.path_hash, recency_of(shared.kept),
                             shared.lent_askers & ~shared.kept_askers);
  }

  /// Settles the files of every source.
  void settle_files() {
    for (auto& kept : files) {
      if (kept) kept->settle();
    }
  }

  Recency recency_of(const FileStat& status) const {
    const int64_t since = saturating_sub(looked_at_ns, RECENT_FILE_NS);
    const auto near = [&](int64_t time) { return time >= since && time <= looked_at_ns; };
    if (near(status.mtime_ns) || near(status.ctime_ns)) return Recency::Near;
    if (status.mtime_ns > looked_at_ns || status.ctime_ns > looked_at_ns) return Recency::Ahead;
    return Recency::Settled;
  }
};

/// One connector's inventory, taken on a thread of its own with a memo of its own while the calling thread takes the
/// others, for a connector that walks files, whose looks are most of a sync's own time. What it folds is what the
/// calling thread would fold: the records' digests and the identities of the statuses that its memo found, summed (a
/// sum does not depend on the order of what it adds), and its files' pairs, settled on its own thread; the calling
/// thread's memo then takes the statuses over.
class InventoryAside {
 public:
  InventoryAside(SourceConnector& connector, const ProviderContext& context, const InventoryDigests& digests,
                 size_t source)
      : connector_(connector),
        context_(context),
        source_(source),
        digests_(digests.sources, digests.looked_at_ns),
        thread_([this] { take(); }) {}
  InventoryAside(const InventoryAside&) = delete;
  InventoryAside& operator=(const InventoryAside&) = delete;

  /// Waits for the inventory, folds what it folded, and hands its statuses to the calling thread's memo, whose own
  /// statuses `digests` holds the identities of already: a path that both memos found is folded again from the
  /// status that the calling thread's memo keeps.
  Result<void> fold_into(InventoryDigests& digests) {
    thread_.wait();
    if (thrown_ || !outcome_) {
      take_over_status_memo(memo_);
      if (thrown_) std::rethrow_exception(thrown_);
      return std::move(outcome_);
    }
    digests.fold_digests(std::move(digests_));
    take_over_status_memo(memo_, [&](const SharedStatus& shared) { digests.fold_shared_identity(shared); });
    return {};
  }

 private:
  void take() noexcept {
    try {
      const CallerContextScope caller(caller_);
      const SweepControlScope control(std::move(control_));
      const ColdReadScope cold_reads(ColdReadScope::Sweep);
      const LaterLookScope later(delay_ns_);
      const StatusMemoScope statuses(memo_);
      const StatusNoteScope notes(source_);
      outcome_ = connector_.visit_inventory(
          context_, [&](std::string_view label, std::string_view locator, std::string_view stamp) {
            digests_.fold(source_, label, locator, stamp);
          });
      if (!outcome_) return;
      digests_.fold_recalled_identities();
      digests_.settle_files();
    } catch (...) {
      thrown_ = std::current_exception();
    }
  }

  SourceConnector& connector_;
  const ProviderContext& context_;
  const size_t source_;
  // What the thread takes over from the one that starts it. A host's cancel hook is called on its own thread only.
  const CallerContext caller_;
  SweepControl control_{.busy_cancel_flag = thread_sweep_control().busy_cancel_flag,
                        .sweep_thread_flag = thread_sweep_control().sweep_thread_flag};
  const int64_t delay_ns_ = look_delay_ns;

  LentStatusMemo memo_;
  InventoryDigests digests_;
  Result<void> outcome_;
  std::exception_ptr thrown_;
  /// Last, so that it starts once all else is made, and is waited for before any of it goes.
  AwaitedThread thread_;
};

/// Whether the path may be there: only ENOENT tells that it is not.
bool may_exist(std::string_view path) {
  const auto status = stat_path(path);
  return status || !status.error().is(ErrorKind::NotFound);
}

/// Whether any root of the connector's source may be there, or it names none: a source whose roots are all absent has
/// nothing to walk, and takes its inventory in less time than a thread takes to start.
bool has_a_root(const SourceConnector& connector, const ProviderContext& context) {
  const auto roots = connector.default_roots(context);
  const auto configured = context.roots.configured_roots(connector.source_name());
  if (roots.empty() && configured.empty()) return true;
  return std::ranges::any_of(roots, [](const ProviderRoot& root) { return may_exist(root.path); }) ||
         std::ranges::any_of(configured, may_exist);
}

/// The connectors whose inventories are taken aside, by their place among the connectors: those of a source whose
/// sweep is handed the files that changed, since only a source that walks its files keeps them by file, and that has a
/// root to walk; but the first of them, which the calling thread takes itself rather than wait idle for the others,
/// without a thread to start or a memo to take over. None outside a memo, which would have nothing to take over, or
/// when a thread cannot be started.
std::vector<std::unique_ptr<InventoryAside>> start_inventories_aside(const Connectors& connectors,
                                                                     const ProviderContext& context,
                                                                     const InventoryDigests& digests) {
  std::vector<std::unique_ptr<InventoryAside>> asides(connectors.size());
  if (inventories_in_turn || !status_memo_installed()) return asides;
  bool calling_thread_has_one = false;
  for (size_t index = 0; index < connectors.size(); ++index) {
    const auto source = digests.index_of(connectors[index]->source_name());
    if (!source || !digests.files[*source] || !has_a_root(*connectors[index], context)) continue;
    if (!std::exchange(calling_thread_has_one, true)) continue;
    try {
      asides[index] = std::make_unique<InventoryAside>(*connectors[index], context, digests, *source);
    } catch (const std::system_error&) {
      break;
    }
  }
  return asides;
}

/// A root that appears or goes away changes the fingerprint even while it holds no session, so that the sync after
/// it returns can retire the sessions whose files went with it. So does the directory of a root that is not there: a
/// source may keep the sessions of a database while its directory is gone, and retire them once the directory is back
/// without it.
void fold_plugin_roots(const ProviderRoots& roots, InventoryDigests& digests) {
  for (const auto& [source, plugin] : roots.plugins) {
    const auto index = digests.index_of(source);
    for (const auto& root : plugin.roots) {
      if (const auto status = stat_path(root)) {
        digests.fold(index, "root", root, status->is_directory() ? "directory" : "other");
      } else if (const auto directory = parent_path(root); directory && is_directory(*directory)) {
        digests.fold(index, "root directory", *directory, "directory");
      }
    }
  }
}

Result<InventoryDigests> collect_connector_inventory(SourceTable sources, const ProviderContext& context,
                                                     const Connectors& connectors) {
  InventoryDigests digests(sources);
  auto asides = start_inventories_aside(connectors, context, digests);
  fold_plugin_roots(context.roots, digests);
  for (size_t index = 0; index < sources.size(); ++index) {
    const auto extra_inventory = sweep_hooks(sources[index]).extra_inventory;
    if (!extra_inventory) continue;
    const auto records = digests.noting(index, [&] { return extra_inventory(context.roots); });
    for (const auto& record : records) digests.fold(index, "sweep", record.locator, record.stamp);
  }
  // The first connector that fails, in their order, fails the inventory, once every thread is done.
  std::vector<Result<void>> outcomes(connectors.size());
  for (size_t index = 0; index < connectors.size(); ++index) {
    if (asides[index]) continue;
    const auto source = digests.index_of(connectors[index]->source_name());
    const auto fold = [&](std::string_view label, std::string_view locator, std::string_view stamp) {
      digests.fold(source, label, locator, stamp);
    };
    outcomes[index] = digests.noting(source, [&] { return connectors[index]->visit_inventory(context, fold); });
  }
  // A file replaced by one of the same size and time between this look and a later one would otherwise be passed
  // over by this sync, which decides from this look, and by every sync after it, whose fingerprint would be the same.
  // The statuses that this thread's memo found, while the inventories aside fold theirs.
  digests.fold_recalled_identities();
  for (size_t index = 0; index < connectors.size(); ++index) {
    if (asides[index]) outcomes[index] = asides[index]->fold_into(digests);
  }
  for (auto& outcome : outcomes) TRY(std::move(outcome));
  return digests;
}

}  // namespace

void InventoryDigest::fold_inventory_record(std::string_view label, std::string_view locator, std::string_view stamp) {
  ++count_;
  size_sum_ += sum_of_sizes(stamp);
  hash_sum_ += digest_fields(RECORD_DIGEST_BASIS, {label, locator, stamp});
}

void InventoryDigest::fold_file_identity(std::string_view path, const FileStat& status) {
  // As raw bytes, since a digest is only ever compared with one taken on the same machine. With the path, so that two
  // files that trade places change the digest.
  const auto identity = std::bit_cast<std::array<char, 24>>(
      std::array{static_cast<uint64_t>(status.ctime_ns), status.device, status.inode});
  hash_sum_ += digest_fields(IDENTITY_DIGEST_BASIS, {path, {identity.data(), identity.size()}});
}

void InventoryDigest::fold_digest(const InventoryDigest& other) {
  count_ += other.count_;
  size_sum_ += other.size_sum_;
  hash_sum_ += other.hash_sum_;
}

void InventoryDigest::withdraw_digest(const InventoryDigest& other) {
  count_ -= other.count_;
  size_sum_ -= other.size_sum_;
  hash_sum_ -= other.hash_sum_;
}

std::string_view InventoryFiles::copied(std::string_view locator) {
  char* kept = static_cast<char*>(locators_->allocate(locator.size(), 1));
  std::memcpy(kept, locator.data(), locator.size());
  return {kept, locator.size()};
}

uint64_t InventoryFiles::key_of(uint64_t locator_hash) {
  // Spread over every bit, since the files are sorted by the top ones.
  const uint64_t key = mix_word(locator_hash, LOCATOR_KEY_BASIS);
  return (key ^ (key >> 33)) * 0xc4ceb9fe1a85ec53;
}

void InventoryFiles::push(File file, Recency recency) {
  if (recency == Recency::Near) recent_.push_back(file.pair.key);
  if (recency == Recency::Ahead) ahead_.push_back(file.pair.key);
  files_.push_back(file);
}

void InventoryFiles::add(std::string_view locator, uint64_t digest, Recency recency) {
  push({.pair = {.key = key_of(recalled_path_hash(locator)), .digest = digest},
        .locator = copied(locator),
        .is_copied = true},
       recency);
}

void InventoryFiles::add_borrowed(std::string_view locator, uint64_t locator_hash, uint64_t digest, Recency recency) {
  push({.pair = {.key = key_of(locator_hash), .digest = digest}, .locator = locator, .is_copied = false}, recency);
}

void InventoryFiles::withdraw(std::string_view locator, uint64_t locator_hash, uint64_t digest, Recency recency) {
  const uint64_t key = key_of(locator_hash);
  if (recency != Recency::Settled) {
    auto& keys = recency == Recency::Near ? recent_ : ahead_;
    const auto found = std::ranges::find(keys, key);
    if (found != keys.end()) keys.erase(found);
  }
  // Summed with the file's other digests when the files settle.
  push({.pair = {.key = key, .digest = 0 - digest}, .locator = locator, .is_copied = false}, Recency::Settled);
}

void InventoryFiles::reserve(size_t more) { files_.reserve(files_.size() + more); }

InventoryPair InventoryFiles::recorded_pair(const File& file, std::span<const InventoryPair> last) const {
  // The complement differs from the digest that the same look gives again.
  const InventoryPair complement{.key = file.pair.key, .digest = ~file.pair.digest};
  if (std::ranges::binary_search(recent_, file.pair.key)) return complement;
  if (!std::ranges::binary_search(ahead_, file.pair.key)) return file.pair;
  // Dated past the look: seen unchanged once the last sync recorded this very file, recent or not.
  const auto recorded = std::ranges::lower_bound(last, file.pair.key, {}, &InventoryPair::key);
  const bool seen = recorded != last.end() && (*recorded == complement || *recorded == file.pair);
  return seen ? file.pair : complement;
}

bool InventoryFiles::has_files_ahead_unseen(std::span<const InventoryPair> last) const {
  const auto unseen = [&](uint64_t key) {
    const auto file = std::ranges::lower_bound(files_, key, {}, [](const File& file) { return file.pair.key; });
    if (file == files_.end() || file->pair.key != key || std::ranges::binary_search(recent_, key)) return false;
    const auto recorded = std::ranges::lower_bound(last, key, {}, &InventoryPair::key);
    return recorded == last.end() || *recorded != file->pair;
  };
  return std::ranges::any_of(ahead_, unseen);
}

LaterLookScope::LaterLookScope(int64_t delay_ns) { look_delay_ns = delay_ns; }
LaterLookScope::~LaterLookScope() { look_delay_ns = 0; }

InventoriesInTurnScope::InventoriesInTurnScope() { inventories_in_turn = true; }
InventoriesInTurnScope::~InventoriesInTurnScope() { inventories_in_turn = false; }

void InventoryFiles::take_files_of(InventoryFiles&& other) {
  if (settled_ == 0 && other.settled_ > 0) {
    // The settled files first, so that they stay settled, and only what this added is sorted when it settles.
    std::swap(files_, other.files_);
    settled_ = std::exchange(other.settled_, 0);
  }
  files_.insert(files_.end(), other.files_.begin(), other.files_.end());
  recent_.insert(recent_.end(), other.recent_.begin(), other.recent_.end());
  ahead_.insert(ahead_.end(), other.ahead_.begin(), other.ahead_.end());
  taken_locators_.push_back(std::move(other.locators_));
  for (auto& kept : other.taken_locators_) taken_locators_.push_back(std::move(kept));
  other = InventoryFiles();
}

void InventoryFiles::settle() {
  std::ranges::sort(recent_);
  std::ranges::sort(ahead_);
  if (settled_ == files_.size()) return;
  // Files settled before are sorted and one for each key already.
  const auto settled = files_.begin() + static_cast<ptrdiff_t>(settled_);
  sort_by_key(std::span(settled, files_.end()));
  std::inplace_merge(files_.begin(), settled, files_.end(),
                     [](const File& left, const File& right) { return left.pair.key < right.pair.key; });
  // A file's record and its identity share its path, whose copy, if either has one, the file keeps.
  size_t kept = 0;
  for (size_t index = 0; index < files_.size(); ++index) {
    File& file = files_[index];
    if (kept > 0 && files_[kept - 1].pair.key == file.pair.key) {
      File& first = files_[kept - 1];
      first.pair.digest += file.pair.digest;
      if (!first.is_copied && file.is_copied) {
        first.locator = file.locator;
        first.is_copied = true;
      }
    } else {
      files_[kept++] = file;
    }
  }
  files_.resize(kept);
  for (File& file : files_) {
    if (!std::exchange(file.is_copied, true)) file.locator = copied(file.locator);
  }
  settled_ = files_.size();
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
    fingerprint.parts.emplace(name, fmt::format("{}/{}/{}", generation, settings[index], digests.parts[index].text()));
    if (auto& files = digests.files[index]) {
      files->settle();
      fingerprint.files.emplace(name, std::move(*files));
    }
  }
  return fingerprint;
}

std::string_view part_without_inventory(std::string_view part) {
  // The digest's text has no "/".
  return part.substr(0, part.rfind('/'));
}

}  // namespace zarvick
