#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ingest/sync_state_file.h"
#include "ingest/sync_state_owner.h"
#include "json/value.h"
#include "source/descriptor.h"

namespace zarvick {

/// How far the sweeps have come in each source's files: named sections of JSON, each owned by one source, which change
/// this working copy freely. It is only a cache, so failing to load or save it costs a warning and a longer sweep.
///
/// Saving merges into what other processes have written meanwhile. Therefore erasing from the working copy never
/// erases from the file; only `forget_paths`, `replace_entries`, `retire`, `reset` and the sources' `retired_sections`
/// do.
///
/// A state with an owner describes that store alone: a file that names another store, or this one as it was later
/// than it is now, reads as empty, and every checkpoint names the store as it then stands.
///
/// A section is parsed when it is first asked for: one that no source of this sweep asks for is saved as the text it
/// was read as.
class SyncState {
 public:
  static SyncState load(std::string path, SourceTable sources, std::optional<StateOwner> owner = std::nullopt);
  /// As `load`, but begins from `adopted` when the owner's own file is missing: a state that was read elsewhere.
  static SyncState load_adopting(std::string path, SourceTable sources, StateOwner owner, json::Object adopted);

  /// The section's text in the file, while no one has asked for the section and it is a string written without
  /// escapes: then it is the string itself. For a long text that its reader checks on its own, without the copy that
  /// parsing makes.
  std::optional<std::string_view> stored_plain_string(std::string_view name) const;

  /// The section, or the absent value. References to a section are good until it is taken.
  const json::Value& operator[](std::string_view name) const;
  bool contains(std::string_view name) const { return working_.contains(name) || unread_.contains(name); }
  /// The section's entries to change in place, before the next save. A section that is missing or no object becomes an
  /// empty one.
  json::Object& entries(std::string_view name);
  void set(std::string_view name, json::Value section);
  /// Removes the section from the working copy and answers it, or the absent value.
  json::Value take(std::string_view name);
  /// As `take`, and the next save removes the section from the file too. That is final for this sweep.
  json::Value retire(std::string_view name);
  /// As `set`, and the next save replaces the section in the file with the working one as it then is, instead of
  /// merging with what the file holds.
  void reset(std::string_view name, json::Value section);

  /// Erases `paths` from `entries`, which is the section or the caller's copy of it, and at the next save from the
  /// section in the file.
  void forget_paths(std::string_view name, json::Object& entries, std::span<const std::string> paths);

  /// Makes these the section's entries, for a source whose entries describe a state rather than progress: at the next
  /// save one that has changed replaces the file's instead of merging with it, and one that is left out is forgotten.
  void replace_entries(std::string_view name, json::Object replacement);
  /// Has each entry of the section that changed replace the file's at the next save, instead of merging with it member
  /// by member: for entries that are whole records, whose members left out must not outlive them.
  void replace_changed_entries(std::string_view name) { replaced_.emplace(name); }

  /// Notes the section as one that the sweep's end writes again whatever happens before: a checkpoint whose only
  /// changes are to such sections, or to the section that names the store, leaves the file as it is. A process that
  /// stops before the end then leaves the file as the last checkpoint that had more to say wrote it, which still names
  /// this store (as it was then) and every source's progress.
  void defer(std::string_view name) { deferred_.emplace(name); }

  /// The checkpoint. Costs one `stat` when nothing has changed; a failure is printed and made up for by the next one.
  void save();
  /// The sweep's end: a checkpoint that also writes the deferred sections. A failure is printed as a checkpoint's is,
  /// and costs only what the next sync reads again: the store already holds every row.
  void save_all();

 private:
  using Sections = std::map<std::string, json::Value, std::less<>>;

  void save(bool with_deferred);
  /// Whether every change is to a deferred section or to the one that names the store.
  bool only_deferred(const json::Object& changed) const;
  SyncStateFile read_owned() const;
  /// Takes the stored section into the working copy if it has not been yet.
  void read_in(std::string_view name) const;
  void parse_stored(std::string_view name) const;
  /// Whether the working section is the string that the stored one is, though that has not been parsed: a string
  /// replaces whatever is stored, so its stored value is never needed. Absent when only parsing can tell.
  std::optional<bool> equals_unparsed(std::string_view name, const json::Value& section) const;
  void name_owner();
  Result<void> checkpoint(const json::Object& changed);
  bool apply(const json::Object& changes);
  bool file_is_as_stored() const;
  /// Against the stored sections, which this also notes as unchanged where they are.
  json::Object changes_since_stored();
  void touch(std::string_view name);
  bool is_superseded(std::string_view name) const;
  /// Whether the file holds superseded sections or forgotten entries.
  bool has_obsolete() const;
  void remove_obsolete();

  std::string path_;
  std::optional<StateOwner> owner_;
  std::vector<RetiredSection> retired_;
  /// The sections that `retire` took.
  std::set<std::string, std::less<>> dropped_;
  /// The sections that the next write replaces whole.
  std::set<std::string, std::less<>> reset_;
  /// The file as this process last read or wrote it.
  mutable SyncStateFile stored_;
  mutable Sections working_;
  /// The stored sections that have not been taken into the working copy, since nothing has asked for them.
  mutable std::set<std::string, std::less<>> unread_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> forgotten_;
  /// The sections whose entries do not merge.
  std::set<std::string, std::less<>> replaced_;
  /// The sections that gave no changes when they were last compared with the stored ones, and that neither side has
  /// changed since. A sweep saves after each source, and most sources leave most sections alone, some of which hold an
  /// entry for every file.
  std::set<std::string, std::less<>> unchanged_;
  std::set<std::string, std::less<>> deferred_;
  bool needs_reload_ = false;
};

}  // namespace zarvick
