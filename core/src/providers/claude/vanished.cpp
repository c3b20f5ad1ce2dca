/*
 * Finds the stored cursors whose transcripts a walk no longer lists, and moves rows off subagent
 * journals. The finder has two routes. With the whole root selected, it subtracts the walked paths
 * from the sweep's cursors; with a partial selection, it asks the store for cursors near the
 * selected entries, then drops those that were walked, repeated or outside the root. Moving a
 * journal's rows is a separate path: it deletes what was derived from the journal, works out the
 * transcript that owns it, and rewrites the paths in sessions, observations and presences.
 */
#include "providers/claude/vanished.h"

#include <unordered_set>

#include "base/file.h"
#include "base/path.h"
#include "base/time.h"
#include "continuity/evidence_store.h"
#include "ingest/presence.h"
#include "ingest/source_files.h"
#include "json/parse.h"
#include "observations/observation.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/format.h"
#include "providers/claude/markers.h"
#include "providers/claude/roots.h"
#include "transcript/cursor_store.h"

namespace zarvick::claude {
namespace {

using Locators = std::vector<std::string>;

/// The transcripts that own the directories around `entry`: "p/s/subagents/x" may belong to "p/s.jsonl".
Locators claude_owner_transcript_candidates(std::string_view root, std::string_view entry) {
  // Climbs from the entry up to the root, which is left out. For root "/r" and entry
  // "/r/p/s/subagents/x" the candidates are "/r/p/s/subagents/x.jsonl", "/r/p/s/subagents.jsonl",
  // "/r/p/s.jsonl" and "/r/p.jsonl"; the caller's lookup weeds out those that have no cursor.
  Locators owners;
  for (TextView path = entry; path && non_empty(strip_path_prefix(*path, root)); path = parent_path(*path)) {
    const TextView name = file_name(*path);
    if (name && is_valid_utf8(*name) && !TRANSCRIPT_NAMES.passes(*path)) {
      owners.push_back(join_path(parent_path(*path).value_or(""), fmt::format("{}.jsonl", *name)));
    }
  }
  return owners;
}

/// The cursors in the directory that `entry` is, or that holds it, by the range of their keys: '0' follows '/'.
Result<Locators> cursors_near(sql::Connection& store, std::string_view entry) {
  // A deleted directory can no longer be recognised on disk, so a path without an extension counts
  // as one.
  const bool names_directory = !file_extension(entry) || is_directory(entry);
  const std::string directory = utf8_lossy(names_directory ? entry : parent_path(entry).value_or(entry));
  // For "/r/p" the range runs from "/r/p/" up to "/r/p0": it takes in "/r/p/s.jsonl" at whatever
  // depth and leaves out the sibling "/r/p-2/s.jsonl". A trailing slash is stripped first, or the
  // lower bound would be "/r/p//".
  return store.all<std::string>(
      "SELECT locator FROM transcript_cursors WHERE source = 'claude' AND locator >= ?1 || '/' AND locator < ?1 || '0'",
      strip_suffix(directory, "/").value_or(directory));
}

/// The cursors that a walk of just these entries is answerable for. May repeat one.
Result<Locators> selected_cursors(sql::Connection& store, std::string_view root, RootEntries entries) {
  Locators locators;
  const auto add_if_stored = [&](std::string_view path) -> Result<void> {
    if (TRY(transcript_cursor_exists(store, {SOURCE, path}))) locators.push_back(utf8_lossy(path));
    return {};
  };
  for (const std::string& entry : entries) {
    if (!path_starts_with(entry, root)) continue;
    if (TRANSCRIPT_NAMES.passes(entry)) {
      TRY(add_if_stored(entry));
    } else {
      for (std::string& locator : TRY(cursors_near(store, entry))) {
        // The range may cover the directory that holds the entry, so a locator has to match a
        // selected entry as well.
        if (path_matches_root_entry(entries, locator, TRANSCRIPT_NAMES)) locators.push_back(std::move(locator));
      }
    }
    for (const std::string& owner : claude_owner_transcript_candidates(root, entry)) {
      // An owner that is still a regular file has not vanished, even if this walk did not list it.
      if (!is_regular_file(owner)) TRY(add_if_stored(owner));
    }
  }
  return locators;
}

/// A journal that cannot be read keeps its markers.
Result<void> retire_journal_markers(sql::Connection& store, std::string_view journal) {
  const std::string text = read_file(journal).value_or("");
  const auto lines = split_lines(text);
  std::optional<std::string> first_session;
  // Records without a session ID take the first one found in the file, even if it stands further
  // down, so it must be known before the second pass. If no line has one, nothing is dropped.
  for (size_t index = 0; index < lines.size() && !first_session; ++index) {
    first_session = record_session_id(json::parse_or_absent(lines[index]));
  }
  for (const std::string_view line : lines) {
    const json::Value record = json::parse_or_absent(line);
    if (!record.is_object() || !first_session) continue;
    TRY(drop_location_rows(
        store, "session_markers",
        "source = 'claude' AND session_id = ?1 AND marker_uid = ?2 AND kind = 'unknown' AND subkind = ?3",
        {record_session_id(record).value_or(*first_session),
         record_marker_uid(claude_record_key(record, line, "journal")),
         non_empty(record["type"].string()).value_or("record")}));
  }
  return {};
}

/// The transcript beside the session directory that holds the journal's "subagents" directory, if it exists.
std::optional<std::string> owning_transcript(std::string_view journal) {
  // From "/r/p/s/subagents/w/journal.jsonl" this climbs to "/r/p/s/subagents" and gives
  // "/r/p/s.jsonl".
  TextView directory = parent_path(journal);
  while (directory && file_name(*directory) != "subagents") directory = parent_path(*directory);
  if (!directory) return std::nullopt;
  std::string transcript = fmt::format("{}.jsonl", parent_path(*directory).value_or(""));
  return is_regular_file(transcript) ? std::optional(std::move(transcript)) : std::nullopt;
}

// Without a transcript the locator is cleared. A session may have other observations too, so the
// loop touches just the local ones that name this journal.
Result<void> relocate_observations(sql::Connection& store, std::string_view journal, TextView transcript) {
  const auto session_ids = TRY(store.all<std::string>(
      "SELECT DISTINCT session_id FROM session_observations WHERE source = 'claude' AND location = 'local' "
      "AND raw_locator = ?",
      journal));
  for (const std::string& session_id : session_ids) {
    for (SourceObservation& observation : TRY(list_session_observations(store, {SOURCE, session_id}))) {
      if (observation.key.location != Location::Local || observation.raw_locator != journal) continue;
      observation.raw_locator = transcript;
      observation.updated_ms = current_time_ms();
      TRY(upsert_session_observation(store, observation));
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> find_vanished_claude_transcripts(sql::Connection& store, std::string_view root,
                                                                  const PathFilter& filter,
                                                                  std::span<const std::string> walked,
                                                                  CursorStamps& cursors) {
  if (root_is_outside(filter, root)) return {};
  const std::string root_text = utf8_lossy(root);
  const auto lies_outside = [&](const std::string& locator) { return !path_is_within(locator, root_text); };
  if (!root_partially_selected(filter, root)) {
    Locators locators = TRY(cursors.locators_except(walked));
    std::erase_if(locators, lies_outside);
    return locators;
  }
  Locators locators = TRY(selected_cursors(store, root, *filter));
  std::unordered_set<std::string> seen;
  for (const std::string& path : walked) seen.insert(utf8_lossy(path));
  // `seen` starts out with the walked paths, so a failed insert means that the locator was either
  // walked or already kept.
  std::erase_if(locators,
                [&](const std::string& locator) { return lies_outside(locator) || !seen.insert(locator).second; });
  return locators;
}

Result<void> relocate_claude_journal_rows(sql::Connection& store, std::string_view journal) {
  TRY(delete_continuity_evidence(store, SOURCE, journal));
  TRY(retire_journal_markers(store, journal));
  const auto transcript = owning_transcript(journal);
  // With no owning transcript the parameter is NULL, and the session is left without a path rather
  // than pointing at the journal.
  TRY(store.execute("UPDATE sessions SET raw_path = ? WHERE source = 'claude' AND raw_path = ?", transcript, journal));
  TRY(relocate_observations(store, journal, transcript));
  return store.execute(
      "UPDATE session_presences SET raw_locator = ? WHERE source = 'claude' AND location = 'local' AND raw_locator = ?",
      transcript, journal);
}

}  // namespace zarvick::claude
