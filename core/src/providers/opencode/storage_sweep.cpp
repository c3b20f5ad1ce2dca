/*
 * Brings the session files that changed into the store, many to a commit. Each file's stamp is
 * compared with the entry of the last sweep; if they differ, the session is read and written, and
 * its new entry is set after the commit, so that no entry speaks for rows that were rolled back.
 * Failures are collected along the way and become one error at the end, when the other sessions
 * are already committed.
 */
#include "providers/opencode/storage_sweep.h"

#include "base/cancellation.h"
#include "ingest/sweep_write.h"
#include "providers/opencode/descriptor.h"
#include "providers/opencode/stamps.h"
#include "providers/opencode/storage.h"

namespace zarvick::opencode {
namespace {

class StorageSweep {
 public:
  explicit StorageSweep(SweepState& state) : state_(state), entries_(state.tree_sessions) {}

  Result<uint64_t> run(const Roots& roots) {
    const StorageListing listing = list_opencode_storage_sessions(roots);
    for (const auto& [path, error] : listing.unreadable) add_failure(path, error);

    RowKeys seen;
    TRY(group_.run_and_commit([&] { return sweep_files(listing.files, seen); }));
    // Reached only when every file was visited. After a cancelled sweep, the files not yet reached
    // would look as if they were gone.
    entries_.forget_unseen(utf8_lossy(roots.storage_sessions()), seen);

    if (failures_.empty()) return prompts_;
    return fail("{} OpenCode path(s) under {} could not be read (the rest were indexed): {}", failures_.size(),
                utf8_lossy(roots.storage), join(failures_, "; "));
  }

 private:
  Result<void> sweep_files(const std::vector<std::string>& files, RowKeys& seen) {
    for (const auto& path : files) {
      report_sweep_phase(SOURCE);
      TRY(group_.check_cancelled());
      // The path counts as seen before it is read, so a file that fails is not taken for a deleted
      // one.
      TRY(sweep_file(path, *seen.insert(utf8_lossy(path)).first));
    }
    return {};
  }

  void add_failure(std::string_view path, const Error& error) {
    failures_.push_back(fmt::format("{}: {}", utf8_lossy(path), error));
  }

  std::optional<std::string> stamp_of(std::string_view path, std::string_view session_id) const {
    const auto snapshot = opencode_session_snapshot(path, session_id);
    if (!snapshot) return std::nullopt;
    return session_stamp(state_.context.ingest_generation, snapshot->stamp());
  }

  Result<void> sweep_file(std::string_view path, const std::string& key) {
    const std::string id = session_id_of_file(path);
    // Taken before the read. If a file is written in between, the entry keeps the older stamp and
    // the next sweep reads the session again.
    const auto stamp = stamp_of(path, id);
    if (stamp && TRY(state_.is_unchanged(entries_[key].string(), id, *stamp))) return {};

    const auto written_id = read_and_write(path);
    if (!written_id) {
      // A cancelled read also ends up here, and has to stop the sweep instead of being listed as a
      // failure of this file.
      TRY(check_sweep_cancelled());
      add_failure(path, written_id.error());
    }
    // The stamp covers the messages of the session that the file is named after, and of no other.
    if (stamp && written_id && *written_id == id) {
      const std::string entry = TRY(state_.entry_for(id, *stamp));
      // Key and entry are captured by value, since the commit may come long after this call has
      // returned.
      group_.after_commit([this, key, entry] { entries_.set(key, entry); });
    } else {
      // Without an entry the file is read again on the next sweep. This also holds for a file
      // whose session has another id than its name.
      entries_.forget(key);
    }
    return {};
  }

  /// Answers the id of the session that the file holds, if it holds one.
  Result<std::optional<std::string>> read_and_write(std::string_view path) {
    const auto record = TRY(read_opencode_session_file(path));
    if (!record) return std::nullopt;
    prompts_ += TRY(group_.write_unit([&] { return state_.write(*record, utf8_lossy(path)); }));
    return record->session.id;
  }

  // Has to be declared before group_, whose initializer uses it.
  SweepState& state_;
  kit::StateSection& entries_;
  std::vector<std::string> failures_;
  /// Many small sessions would otherwise cost a commit each.
  SweepWriteGroup group_{state_.context.store, FileIsolation::Savepoint};
  uint64_t prompts_ = 0;
};

}  // namespace

Result<uint64_t> import_opencode_storage_dir(SweepState& state, const Roots& roots) {
  return StorageSweep(state).run(roots);
}

}  // namespace zarvick::opencode
