#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/presence.h"
#include "ingest/sync_state.h"
#include "json/value.h"

namespace zarvick::kit {

/// A sweep's working copy of a section of the sync state. Nothing reaches the state before `save`.
class StateSection {
 public:
  /// A section that is missing or no object has no entries.
  StateSection(SyncState& state, std::string_view name);

  /// The entry, or the absent value.
  const json::Value& operator[](std::string_view key) const;
  std::vector<std::string> keys(std::string_view prefix = {}) const;

  void set(const std::string& key, json::Value entry) { entries_.insert_or_assign(key, std::move(entry)); }
  /// Erases the entry from the state's file too. That is final for this sweep, even if the key is set again.
  void forget(const std::string& key);
  void forget_unseen(std::string_view prefix, const RowKeys& seen);

  void save();
  /// In place of `save`, for entries that must not merge with the file's: its section becomes just these entries.
  void save_exactly();

 private:
  SyncState& state_;
  std::string_view name_;
  std::map<std::string, json::Value, std::less<>> entries_;
  std::vector<std::string> forgotten_;
};

}  // namespace zarvick::kit
