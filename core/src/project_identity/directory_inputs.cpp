/*
 * Keeps a table of directories and the git inputs that their project keys were derived from, so
 * that a later run can test whether those keys may have changed. One function checks every record
 * and the other adds what the current thread has derived since.
 */
#include "project_identity/directory_inputs.h"

#include <set>

#include "json/record.h"
#include "project_identity/git_inputs.h"
#include "project_identity/project_key.h"
#include "sql/probe.h"

namespace zarvick {
namespace {

constexpr std::string_view CREATE = R"sql(
  CREATE TABLE IF NOT EXISTS project_identity_inputs (
    directory TEXT PRIMARY KEY, inputs_json TEXT NOT NULL) WITHOUT ROWID)sql";

}  // namespace

Result<bool> directory_inputs_hold(sql::Connection& store) {
  // No table means that nothing was ever recorded, which must not pass for "unchanged". An
  // existing table without rows does hold.
  if (!TRY(sql::table_exists(store, "project_identity_inputs"))) return false;
  const auto records =
      TRY(store.all<std::pair<std::string, std::string>>("SELECT directory, inputs_json FROM project_identity_inputs"));
  GitInputsCheck check;
  for (const auto& [directory, text] : records) {
    const auto inputs = json::parse_as<GitInputs>(text);
    // A record that does not parse counts as changed, and the first failure settles the answer for
    // the whole store.
    if (!inputs || !check.still_hold(directory, *inputs)) return false;
  }
  return true;
}

Result<void> record_directory_inputs(sql::Connection& store, bool replace) {
  const bool exists = TRY(sql::table_exists(store, "project_identity_inputs"));
  // A write takes the lock even when it changes nothing.
  const auto recorded = exists && !replace
                            ? TRY(store.all<std::string>("SELECT directory FROM project_identity_inputs"))
                            : std::vector<std::string>();
  // Stays empty when replacing, so that every derived directory is written again after the delete.
  const std::set<std::string, std::less<>> known(recorded.begin(), recorded.end());
  auto derived = derived_directory_inputs();
  // The directory is the primary key and the insert below has no conflict clause, so a directory
  // already recorded would make it fail.
  std::erase_if(derived, [&](const auto& entry) { return known.contains(entry.first); });
  // A missing table is created even with nothing to put in it, because its existence is what tells
  // the check that a record was made.
  if (derived.empty() && exists && !replace) return {};

  TRY(store.execute_script(CREATE));
  if (replace) TRY(store.execute("DELETE FROM project_identity_inputs"));
  for (const auto& [directory, inputs] : derived) {
    TRY(store.execute("INSERT INTO project_identity_inputs (directory, inputs_json) VALUES (?, ?)", directory,
                      json::to_text(inputs)));
  }
  return {};
}

}  // namespace zarvick
