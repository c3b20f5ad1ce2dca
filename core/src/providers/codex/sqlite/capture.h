#pragma once

#include <optional>
#include <string>
#include <vector>

#include "providers/codex/sqlite/locator.h"
#include "providers/codex/sqlite/thread.h"

namespace zarvick::codex {

struct Item {
  std::string id;
  std::optional<std::string> turn_id;
  int64_t ts = 0;
  std::string kind;
  /// An object, whose "id" is the item's.
  json::Value value;

  RECORD_FIELDS(id, turn_id, ts, kind, value)
};

struct Turn {
  std::string id;
  std::optional<int64_t> ts;
  /// Usually a JSON text.
  std::optional<std::string> error;

  RECORD_FIELDS(id, ts, error)
};

/// A thread has spawned another.
struct Edge {
  std::string parent;
  std::string child;
  std::optional<std::string> status;

  RECORD_FIELDS(parent, child, status)
};

/// A related thread that its rollout holds in full.
struct RelatedRollout {
  std::string id;
  std::string path;
  std::string stamp;

  RECORD_FIELDS(id, path, stamp)
};

/// One thread as the databases held it. Its JSON form is hashed into stamps.
struct Capture {
  Thread thread;
  std::vector<Item> items;
  std::vector<Turn> turns;
  /// Those in which the thread is parent or child.
  std::vector<Edge> edges;
  /// Only sqlite/related.h fills these.
  std::vector<Capture> related;
  std::vector<RelatedRollout> related_rollouts;
  bool related_incomplete = false;

  RECORD_FIELDS(thread, items, turns, edges, related, related_rollouts, related_incomplete)
  static constexpr json::Form JSON_FORM{.omitted = "related, related_rollouts, related_incomplete"};

  /// The items and turns, with those of the related captures.
  uint64_t record_count() const;
};

/// Fails for a thread that is gone, too large or malformed, and for one whose rollout is complete.
Result<Capture> capture_codex_sqlite_thread(const ProviderRoots& roots, SqliteLocator locator);

/// Covers what the capture's rows are made of, and leaves out what changes without them.
std::string capture_content_hash(const Capture& capture);

/// The threads that an item hands work to.
std::vector<std::string_view> delegated_threads(const Item& item);
/// Of the threads that this one has spawned, in byte order.
Result<std::vector<std::string>> read_codex_spawn_children(sql::Connection& state, std::string_view thread_id);

}  // namespace zarvick::codex
