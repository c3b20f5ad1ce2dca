#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "sql/connection.h"

// A sync state is only a cache of how far the sources were read into one store. It names that store, so that a state
// left behind by a deleted, replaced or older copy of the store is never taken for this one's.

namespace zarvick {

/// The section that names the store.
inline constexpr std::string_view STORE_SECTION = "store";

/// Where a store stands: which file it is, which incarnation of the change feed, and how far that feed has come.
struct StoreMark {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t epoch = 0;
  uint64_t revision = 0;
};

/// The sweep's store, as its sync state is checked against it.
struct StateOwner {
  sql::Connection* store = nullptr;
  std::string database_path;

  Result<StoreMark> mark() const;
};

json::Value store_mark_to_json(const StoreMark& mark);

/// Whether `sections` name this store as it is now: the same file and epoch, and a revision it has reached. A state
/// that the store has not reached was written after the store was copied, so the rows it counts as read may be gone.
bool describes_store(const json::Object& sections, const StoreMark& current);

/// Whether a state under the name that all stores of a directory once shared may be this store's: it names no store,
/// and its destination head, if it has one, is in this store's epoch and not ahead of it.
bool may_be_unnamed_state_of(const json::Object& sections, const StoreMark& current);

/// For a reader outside a sweep: the sections of the store's state, or none when the file describes another store.
json::Object read_owned_sync_state(std::string_view database_path);
/// For a writer outside a sweep: merges `incoming` into the store's state, in place of a file of another store.
Result<void> merge_into_owned_sync_state(std::string_view database_path, const json::Object& incoming);

/// The state under the name that all stores of a directory once shared, if it may be the owner's.
std::optional<json::Object> read_unnamed_sync_state(const StateOwner& owner);
/// Removes that file once its sections are saved under the owner's name, so that no other store takes them for its own.
void retire_unnamed_sync_state(std::string_view database_path);

}  // namespace zarvick
