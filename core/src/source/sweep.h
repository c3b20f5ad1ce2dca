#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/scoped.h"
#include "json/value.h"
#include "source/roots.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// How a source takes part in a sync. Every hook runs on the sync's own thread.

namespace zarvick {

class SyncState;

using SessionSet = std::set<SessionIdentity>;

/// The sessions that a sweep must read again although their files have not changed.
struct SweepScope {
  SessionSet sessions;
  bool all = false;
};

/// Ask this before skipping an unchanged session.
bool session_in_sweep_scope(const SweepScope& scope, SessionKey session);

/// What the sources tell the end of the sweep.
struct SweepProblems {
  /// The sessions that were read again from their start. If one of them has fewer rows than before, that is what its
  /// source now holds, and not evidence that went missing.
  SessionSet sessions;
  /// Those of them whose source withdrew their local evidence. Retiring drops no remote row, so what they lack was the
  /// source's to drop, whatever remote evidence they have.
  SessionSet retired;
  /// The items that could not be read. A sweep that has any does not let the next one skip.
  uint64_t count = 0;

  /// Raises `count`, saturating.
  void add(uint64_t unreadable = 1);
};

/// What a source sweeps with.
struct SweepContext {
  sql::Connection& store;
  SyncState& state;
  const ProviderRoots& roots;
  const SweepScope& scope;
  SweepProblems& problems;
  /// Absent for every file. A sync sets it only for a source that `sweeps_changed_files`, to the files that changed.
  PathFilter path_filter;
  /// Names the generations of every parser of this build, for stamps that must not outlive them.
  std::string ingest_generation;
  /// Of all sources as this sweep found them; absent when one of them could not be listed.
  std::optional<std::string> source_fingerprint;
  /// True when the sweep knows, without asking the store, that the session holds events or markers. False says
  /// nothing. Empty when the sweep knew nothing of the store beforehand.
  std::function<Result<bool>(SessionKey)> evidence_is_known;

  /// The same sweep, with other sessions to read again whatever their stamps say.
  SweepContext with_scope(const SweepScope& other) const;
};

/// The error with which the store ends the whole sweep at this failure, rather than let it cost only a file or a
/// source: the failure itself when it is a write that found no room, which every other write would meet too; and,
/// once SQLite has said that the store is malformed, that word of SQLite's, whatever failed.
std::optional<Error> store_ending_sweep(const Error& failure, const sql::Connection& store);

/// One step of a source's sweep, with an outcome and a checkpoint of its own. A failed step does not stop the next.
struct SweepPhase {
  /// The name reported as progress; empty for none, as for a plugin.
  std::string_view phase;
  /// The name under which a failure is listed.
  std::string_view outcome;
  /// Answers the rows written.
  Result<uint64_t> (*run)(SweepContext& context);
};

/// Something besides a connector's inventory whose change should make a sync run.
struct InventoryRecord {
  std::string locator;
  std::string stamp;
};

/// One record for each of these files that exists.
std::vector<InventoryRecord> inventory_of_files(const std::vector<std::string>& paths);

/// The rows that a source can write again when they are lost from the store. Only those are watched for losses.
enum class Replay {
  Nothing,
  Events,            ///< Sessions, events, tool calls and file edits.
  EventsAndHistory,  ///< Prompt history and markers as well.
};

/// A section of the sync state that later versions kept under other names, taken back once by a sync: while its upgrade
/// record is missing the source counts as having work pending, and before the source's first phase what a later name
/// holds of the same meaning becomes the section, the entries that an earlier version wrote under the section's own
/// name stay only as far as `earlier_entry` vouches for them, and the other names go from the file. Several sections
/// may share one record.
struct SectionHandover {
  std::string_view record;
  std::string_view section;
  /// Where a later version kept entries that mean what the section's do; empty for none.
  std::string_view carried = {};
  /// Where later versions kept entries that must be read again.
  std::span<const std::string_view> dropped = {};
  /// What stays of an entry that an earlier version wrote, or the absent value when what it stands for is read again.
  /// Without it, none stays.
  json::Value (*earlier_entry)(const json::Value& entry) = nullptr;
};

/// Only `phases` is required.
struct SweepHooks {
  std::span<const SweepPhase> phases;

  /// Not consulted for a plugin, which replays its events, and its history if its connector supplies any.
  Replay replay = Replay::Nothing;
  /// The environment variable whose value is the source's root. A sweep mentions a root that is set but missing.
  std::string_view root_variable = {};

  /// The versions of the source's parsers, and its upgrade counters as "name=value". Changing one makes the next sync
  /// run. A plugin's version tag counts without being listed.
  std::span<const std::string_view> generation_stamps = {};
  std::span<const std::string_view> generation_counters = {};
  /// The settings that decide what the source's sweep reads, as a text. Changing it makes the next sync run.
  std::string (*settings_fingerprint)() = nullptr;
  std::vector<InventoryRecord> (*extra_inventory)(const ProviderRoots& roots) = nullptr;
  /// Whether the last sweep left something that the next must finish even if no file has changed.
  bool (*has_pending_work)(const SyncState& state) = nullptr;
  std::span<const SectionHandover> section_handovers = {};
  /// Whether the sweep looks at files that the inventory may leave out, such as the sidecars of a database that is
  /// gone, so that it runs whenever a sync does rather than only when the source's inventory has changed.
  bool sweeps_beyond_inventory = false;
  /// Whether, when the store has not moved since the last clean sweep and no file of the source's inventory has gone,
  /// the sweep and discovery may be handed the files that changed since that sweep as their path filter (absolute
  /// paths, as the inventory names them). Such a source's sweep and discovery must leave the store as a sweep of every
  /// file would.
  bool sweeps_changed_files = false;

  /// Sets up what the source keeps for one whole sync: from before its inventory until after its discovery.
  std::unique_ptr<Guard> (*begin_sweep)() = nullptr;

  /// Whether the source itself takes this session's row out of the catalog, so that its absence is no loss.
  /// Not asked about a session with a remote presence.
  Result<bool> (*excuses_missing_session_row)(sql::Connection& store, std::string_view session_id) = nullptr;
  /// The ids of the sessions to check for losses even when none of their rows is left.
  Result<std::vector<std::string>> (*watched_sessions)(sql::Connection& store) = nullptr;
};

}  // namespace zarvick
