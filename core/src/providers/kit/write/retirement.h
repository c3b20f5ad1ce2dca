#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "providers/kit/write/history.h"
#include "source/roots.h"
#include "sql/connection.h"

// A session is withdrawn only when its file is proven gone from a root that is itself there and readable, so that a
// missing mount or a closed directory never erases history. Each withdrawal commits on its own.

namespace zarvick::kit {

/// Whether `path` is missing although `root`, and the directories between the two as far as they exist, can be read.
/// Fails when one of them cannot, or leads out of the source's roots.
Result<bool> is_gone_from(const ProviderRoots& roots, std::string_view source, std::string_view root,
                          std::string_view path);

/// The same, from the first configured root that `holds` the path and is there. False when there is none.
Result<bool> is_gone_from_its_root(const ProviderRoots& roots, std::string_view source, std::string_view path,
                                   bool (*holds)(std::string_view root, std::string_view path));

/// Whether `raw_path`, which must have this extension and lie under a configured root, is proven gone.
/// Fails when the proof meets something unreadable or something that leads out of the roots.
Result<bool> known_locator_is_retirable(const ProviderRoots& roots, std::string_view source, std::string_view raw_path,
                                        std::string_view extension);

/// Withdraws the source's local sessions whose ".jsonl" file is proven gone.
Result<void> retire_missing_known_files(sql::Connection& store, const ProviderRoots& roots, std::string_view source);
/// The same for these paths alone, each looked up by itself.
Result<void> retire_missing_files_among(sql::Connection& store, const ProviderRoots& roots, std::string_view source,
                                        std::span<const std::string> paths);

/// A source's own proof that sessions are gone.
struct RetirementProof {
  /// Whether a path that only the session's catalog row gives takes part. Paths of local observations and presences
  /// always do.
  std::function<bool(std::string_view path)> counts_catalog_path;
  std::function<Result<bool>(std::string_view session_id, std::string_view path)> is_gone;
  /// A session goes as soon as one of its paths is proven gone.
  bool one_path_suffices = false;
  HistoryStep history = reconcile_history_rows;
};

/// Withdraws, in the order of their ids, the source's sessions whose known paths are proven gone.
Result<void> retire_proven_sessions(sql::Connection& store, std::string_view source, const RetirementProof& proof);

/// Withdraws the source's sessions whose raw path lies in one of its roots but is no file that `is_read` takes for one
/// of its sessions now, such as a file that an earlier version read. `is_read` is asked first, of any stored path.
Result<void> retire_unread_files(sql::Connection& store, const ProviderRoots& roots, std::string_view source,
                                 const std::function<bool(std::string_view path)>& is_read,
                                 HistoryStep history = reconcile_history_rows);

/// Withdraws the sessions in one transaction.
Result<void> retire_sessions(sql::Connection& store, std::string_view source, const std::vector<std::string>& ids,
                             HistoryStep history = reconcile_history_rows);

}  // namespace zarvick::kit
