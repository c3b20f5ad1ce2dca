/*
 * Finds the state and history databases in the Codex home and decides whether they can be used
 * together. The directory is scanned once for each name prefix, and the two results give a pair, a
 * reason why there is none, or nothing at all. The other lookups build on that and differ in how
 * they treat unusable databases. The last two functions turn errors into diagnostics, except for
 * cancellations.
 */
#include "providers/codex/sqlite/pair.h"

#include "base/file.h"
#include "base/number.h"
#include "base/path.h"
#include "base/text.h"
#include "providers/codex/roots.h"
#include "source/diagnostics.h"

namespace zarvick::codex {
namespace {

/// A database is named "{prefix}{version}.sqlite".
struct VersionScan {
  std::optional<std::string> path;
  std::optional<std::string> unsupported;
};

// With 5 supported, "state_5.sqlite" gives the path, "state_6.sqlite" gives the note, and
// "state_4.sqlite" is ignored as if absent. A name whose middle is not a number has no version,
// and an absent version is neither equal to nor greater than the supported one.
VersionScan scan_codex_sqlite_versions(std::span<const DirectoryEntry> entries, std::string_view prefix,
                                       uint32_t supported) {
  VersionScan scan;
  for (const DirectoryEntry& entry : entries) {
    const TextView digits = strip_prefix(strip_suffix(entry.name, ".sqlite").value_or(""), prefix);
    const auto version = digits ? parse_integer<uint32_t>(*digits) : std::nullopt;
    if (version == supported) scan.path = entry.path;
    if (version > supported) {
      scan.unsupported =
          fmt::format("unsupported Codex {}{}.sqlite; supported version: {}", prefix, *version, supported);
    }
  }
  return scan;
}

Result<void> report_unless_cancelled(const Error& error, std::string_view code, std::string_view summary,
                                     TextView thread_id) {
  // A cancellation must reach the caller, or the work would go on after being told to stop.
  if (error.is(ErrorKind::Cancelled)) return fail(error);
  report_provider_diagnostic(
      {.source = SOURCE, .code = code, .summary = summary, .detail = error.text(), .session_id = thread_id});
  return {};
}

}  // namespace

Result<PairLookup> locate_codex_sqlite_pair(const ProviderRoots& roots) {
  const std::string home = codex_home(roots);
  if (!path_exists(home)) return PairLookup();
  const auto entries = TRY(list_directory(home));
  const VersionScan state = scan_codex_sqlite_versions(entries, "state_", 5);
  const VersionScan history = scan_codex_sqlite_versions(entries, "thread_history_", 1);
  // Codex has moved on to the newer file, so a supported one beside it is out of date.
  if (auto note = first_present(state.unsupported, history.unsupported)) return PairLookup{.unusable = std::move(note)};
  if (state.path && history.path) return PairLookup{.pair = CodexSqlitePair{roots, *state.path, *history.path}};
  // Having neither database is a normal state and no error; having just one is reported as
  // incomplete below.
  if (!state.path && !history.path) return PairLookup();
  return PairLookup{.unusable = fmt::format("incomplete Codex SQLite history pair under {}", utf8_lossy(home))};
}

// Absent still means that there are no databases, so callers have to check for it even on success.
Result<std::optional<CodexSqlitePair>> require_usable_pair(const ProviderRoots& roots) {
  PairLookup found = TRY(locate_codex_sqlite_pair(roots));
  if (found.unusable) return fail("{}", *found.unusable);
  return std::move(found.pair);
}

Result<std::optional<CodexSqlitePair>> pair_of_state_path(const ProviderRoots& roots, std::string_view state_path) {
  // Only the pair is kept from the lookup, so unusable databases look the same as none here.
  auto pair = TRY(locate_codex_sqlite_pair(roots)).pair;
  if (!pair) return pair;
  // Canonical paths are compared because one file can be spelled in several ways. A path that
  // cannot be resolved fails the call.
  const std::string claimed = TRY(canonical_path(state_path));
  const std::string current = TRY(canonical_path(pair->state_path));
  if (!paths_equal(claimed, current)) return fail("SESSION_SOURCE_MISMATCH: stale Codex SQLite locator");
  // The pair goes on with the caller's spelling of the path.
  pair->state_path = state_path;
  return pair;
}

Result<void> tolerate_sqlite_failure(const Error& error, std::string_view summary, TextView thread_id) {
  return report_unless_cancelled(error, "SESSION_SOURCE_UNAVAILABLE", summary, thread_id);
}

Result<void> skip_thread(const Error& error, std::string_view kind, std::string_view thread_id) {
  return report_unless_cancelled(error, "EVIDENCE_PARTIAL", fmt::format("skipping {} {}", kind, thread_id), thread_id);
}

}  // namespace zarvick::codex
