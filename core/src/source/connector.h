#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/scoped.h"
#include "source/roots.h"
#include "sql/connection.h"
#include "store/catalog_row.h"

namespace zarvick {

/// What a run has done so far. Any thread may add to these.
struct ProviderCounters {
  std::atomic<uint64_t> candidates_enumerated;
  std::atomic<uint64_t> shallow_reads;
  std::atomic<uint64_t> skipped_unchanged;
  std::atomic<uint64_t> files_opened;
  std::atomic<uint64_t> bytes_read;
  std::atomic<uint64_t> provider_queries;
  std::atomic<uint64_t> records_inspected;
};

/// What a connector works with during one discovery or sweep. Reader threads share it, but only the run's own thread
/// may use `store`.
struct ProviderContext {
  const ProviderRoots& roots;
  sql::Connection& store;
  PathFilter path_filter;
  mutable ProviderCounters counters;
};

/// A session that a connector has found but not read.
struct DiscoveryCandidate {
  std::optional<int64_t> activity_ms;
  std::string locator;
  /// Changes whenever the session's evidence does.
  std::string stamp;
  /// When present, the shallow read must yield this id.
  std::optional<std::string> session_id_hint;
  std::string source;
};

using Candidates = std::vector<DiscoveryCandidate>;

/// How discovery and the sweep reach one source's sessions. Connectors are built afresh for each call.
/// `read_shallow` may run on several threads at once, unless it needs the store.
class SourceConnector {
 public:
  virtual ~SourceConnector() = default;

  /// A connector that caches does so only while the guard lives; null for one that does not.
  virtual Result<std::unique_ptr<Guard>> begin_cache_scope() { return nullptr; }

  virtual std::string_view connector_id() const { return source_name(); }
  virtual std::string_view connector_instance() const { return "default"; }
  virtual const void* reserved_handle() const { return nullptr; }

  /// Fails for a connector that offers catalog discovery only.
  virtual Result<void> ensure_full_capture() const;

  virtual std::string_view source_name() const = 0;
  virtual std::span<const EvidenceKind> evidence_kinds() const { return {}; }
  virtual bool is_remote() const { return false; }

  virtual Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) = 0;
  virtual bool needs_store_for_shallow_read() const { return false; }
  virtual std::vector<ProviderRoot> default_roots(const ProviderContext&) const { return {}; }

  /// Everything whose change should make a sync run.
  virtual Result<Candidates> inventory_candidates(const ProviderContext& context) {
    return discover_candidates(context, std::nullopt);
  }
  /// One record of that inventory: its candidate's source, locator and stamp.
  using InventoryVisit = std::function<void(std::string_view source, std::string_view locator, std::string_view stamp)>;
  /// Hands `visit` the records of `inventory_candidates`: for a connector that can read them without building
  /// candidates, as every sync does for every file.
  virtual Result<void> visit_inventory(const ProviderContext& context, const InventoryVisit& visit) {
    for (const DiscoveryCandidate& record : TRY(inventory_candidates(context))) {
      visit(record.source, record.locator, record.stamp);
    }
    return {};
  }

  /// The candidate's catalog row; absent when its locator holds no session. `store` is null on a reader thread.
  virtual Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                             const DiscoveryCandidate& candidate) = 0;

  Location location() const { return is_remote() ? Location::Remote : Location::Local; }
};

using Connectors = std::vector<std::unique_ptr<SourceConnector>>;

/// The base of the connectors whose source can be captured in full.
class FullConnector : public SourceConnector {
 public:
  Result<void> ensure_full_capture() const override { return {}; }
  /// History, events, tool calls, file edits and relationships.
  std::span<const EvidenceKind> evidence_kinds() const override;
};

/// Fits `SourceDescriptor::connector`.
template <class Connector>
std::unique_ptr<SourceConnector> make_connector() {
  return std::make_unique<Connector>();
}

}  // namespace zarvick
