#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/kit/database/database_files.h"
#include "providers/kit/plugin.h"
#include "providers/kit/write/commit.h"
#include "providers/kit/write/session_rows.h"

namespace zarvick::kit {

/// As much of a prompt as these sources put into the catalog, in characters.
inline constexpr size_t DATABASE_PROMPT_CHARS = 512;

/// What a sweep does when a database, a session or a retirement fails.
enum class OnFailure {
  /// The sweep ends. Each database is written in one transaction, so the one at hand stays as it was.
  Stop,
  /// It goes on silently, and retires nothing from a database in which a session failed.
  Count,
  /// It prints the failure and goes on, but then does not look for databases that have vanished.
  Report,
};

/// How a listing goes on past a database that it cannot read. By default it fails instead.
struct ListingTolerance {
  /// The line to print, with braces for the database and the error.
  std::string_view skipped = {};
  /// The error when something failed and nothing was found; empty when that is no error.
  std::string_view all_failed = {};
};

/// The pairs (session_id, locator) by which the store ties the sessions of source ?1 to their databases.
inline constexpr std::string_view ALL_LOCAL_TIES = R"(
  SELECT session_id, raw_path AS locator FROM sessions WHERE source = ?1
  UNION ALL SELECT session_id, raw_locator FROM session_observations WHERE source = ?1 AND location = 'local'
  UNION ALL SELECT session_id, raw_locator FROM session_presences WHERE source = ?1 AND location = 'local')";

/// All that the shared discovery, sweep and hydration need to know of a source.
struct DatabaseTraits {
  Label label;
  std::string_view version_tag;
  const SourceDescriptor& descriptor;
  OnFailure on_failure;
  /// Its history step runs last, once the events are in their order.
  CommitPolicy commit;
  /// The session's directory and branch are the capture's, even when it has none.
  bool clears_directory = true;
  bool sidecars_are_evidence = true;
  ListingTolerance discovery = {};
  ListingTolerance inventory = {};
  /// Where a database is looked for among the store's sessions, in the form of `ALL_LOCAL_TIES`.
  std::string_view ties = ALL_LOCAL_TIES;
  /// Hydration's error when the database no longer holds the session.
  std::string_view missing_session;
};

/// An assistant's database of the expected schema, open read-only at one snapshot.
struct Database {
  sql::Connection& connection;
  std::string_view path;
  /// Starts the ids of its sessions.
  std::string_view label;
};

struct FoundDatabases {
  /// Sorted, each once.
  std::vector<std::string> paths;
  /// The configured roots that were passed over.
  uint64_t unreadable = 0;
};

/// For a source whose roots are its databases: those that the filter selects and that exist. One that is no regular
/// file inside the roots is counted, and told to `on_unreadable` if there is one.
Result<FoundDatabases> configured_databases(const SourceDescriptor& source, const ProviderRoots& roots,
                                            const PathFilter& filter,
                                            void (*on_unreadable)(std::string_view path) = nullptr);

/// The paths in order, each once, as places where a file of this name matters.
std::vector<ProviderRoot> places_to_watch(std::vector<std::string> paths, std::string_view file_name);

struct ListedSession {
  std::string id;
  int64_t latest_ms = 0;
};

struct Listing {
  std::vector<ListedSession> sessions;
  /// The sessions that could not be read.
  uint64_t skipped = 0;
};

/// Reads one session and maps it to rows.
using MapSession = std::function<Result<void>(SessionRows& rows)>;
/// Stores a session that a database lists. It fails only when the sweep must end.
using StoreSession = std::function<Result<void>(const std::string& session_id, const MapSession& map)>;

/// A plugin whose sessions are rows of SQLite databases, which are never written. A session's locator is its
/// database, and each sweep rewrites every session. The plugin supplies where the databases are and their format.
class DatabasePlugin : public Plugin {
 public:
  /// A database that is gone keeps its sessions while its sidecars remain, which no inventory lists.
  static constexpr bool SWEEPS_BEYOND_INVENTORY = true;

  explicit DatabasePlugin(const DatabaseTraits& traits) : Plugin(traits.label, CALLS_THEN_MARKERS), traits_(traits) {}

  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) final;
  Result<Candidates> inventory_candidates(const ProviderContext& context) final;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) final;
  Result<SweepReport> sweep(SweepContext& context) final;
  Result<ProviderSnapshot> acquire(const ProviderRoots& roots, std::string_view session_id,
                                   std::string_view locator) final;
  Result<AdapterOutput> write_snapshot(const HydrationAdapterContext& context, const ProviderSnapshot& snapshot) final;

  /// By default the directory and name of each root, which is a database.
  std::vector<ProviderRoot> configured_roots(const ProviderRoots& roots) const override;

 protected:
  // --- Where the databases are ---

  /// The filter may be ignored: the sweep applies it again.
  virtual Result<FoundDatabases> find_databases(const ProviderRoots& roots, const PathFilter& filter) const = 0;
  /// Has its say, before a listing, about the roots that were passed over. Called only when there are any.
  virtual Result<void> judge_unreadable_roots(const FoundDatabases&) const { return {}; }
  /// Fails unless a path that lies inside the roots is one of the source's databases.
  virtual Result<void> check_locator(const ProviderRoots& roots, std::string_view path) const = 0;
  /// Whether the sidecar exists; fails when it leads astray, by default out of the roots.
  virtual Result<bool> has_sidecar(const ProviderRoots& roots, std::string_view sidecar) const;
  /// By default the `root_label` of the path itself.
  virtual Result<std::string> label_of(const ProviderRoots& roots, std::string_view path) const;
  /// By default the records of the database's files, each stamp after its label.
  virtual Result<Candidates> inventory_of(const ProviderRoots& roots, std::string_view path) const;
  /// Whether a database that the store knows is proven gone.
  virtual Result<bool> has_vanished(const ProviderRoots& roots, std::string_view path) const = 0;

  // --- Their format ---

  virtual Result<void> check_schema(sql::Connection& database) const = 0;
  /// At least the `limit` latest sessions.
  virtual Result<Listing> list_sessions(const Database& database, size_t limit) const = 0;
  /// What the catalog says of a session; absent when the database does not hold it.
  virtual Result<std::optional<SessionSummary>> read_summary(const Database& database, std::string_view session_id,
                                                             ProviderCounters& counters) const = 0;
  /// Hands over every session of the database.
  virtual Result<void> sweep_sessions(const Database& database, const StoreSession& store) const = 0;
  /// The session whole, as a JSON object with its "id" and "messages"; absent when the database does not hold it.
  virtual Result<std::optional<json::Value>> capture(const Database& database, std::string_view session_id) const = 0;
  /// Maps what `capture` answered.
  virtual Result<void> normalize_capture(const json::Value& capture, SessionRows& rows) const = 0;
  /// Removes the local side of a session that is gone. By default `withdraw_local_session`.
  virtual Result<void> withdraw(sql::Connection& store, SessionKey session) const;

  /// Checks the locator, its sidecars and the schema, and then runs `read`.
  Result<void> read_database(const ProviderRoots& roots, std::string_view path,
                             const std::function<Result<void>(const Database&)>& read) const;
  /// One record for the database and for each of its "-wal" and "-journal" that exists, with the file's own stamp.
  Result<Candidates> stamp_files(const ProviderRoots& roots, std::string_view path) const;

 private:
  class Sweep;
  struct Gathered;

  Result<Candidates> gather(const ProviderRoots& roots, const ListingTolerance& tolerance,
                            const std::function<Result<Gathered>(const std::string& path)>& read) const;
  Result<Gathered> discover_in(const ProviderRoots& roots, std::string_view path, size_t limit) const;
  Result<uint64_t> commit(sql::Connection& store, SessionRows& rows) const;

  const DatabaseTraits& traits_;
};

}  // namespace zarvick::kit
