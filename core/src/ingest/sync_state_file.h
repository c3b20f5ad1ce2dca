#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "json/value.h"

// The file beside the database named after it, "zarvick.db.sync-state.json" for "zarvick.db". Several processes share
// it: each reads, merges and replaces it under its lock. A sweep does that through `SyncState`.

namespace zarvick {

/// The most that a file which a sync keeps beside its store may hold, for the sync to read it: far more than the
/// bookkeeping of any home, and far less than would fill memory. A larger one is unreadable, as a damaged one is.
inline constexpr uint64_t MAX_BOOKKEEPING_BYTES = uint64_t{256} << 20;

std::string sync_state_path(std::string_view database_path);
/// ".sync-state.json" beside the database, which every store of a directory once shared.
std::string unnamed_sync_state_path(std::string_view database_path);

/// By section, the text of its value in the file.
using SectionTexts = std::map<std::string, std::string_view, std::less<>>;

struct SyncStateFile {
  json::Object sections;
  /// The version of the file that holds them; absent when that is not known.
  std::optional<FileStat> status;
  /// The sections as the file writes them, for a writer that keeps them as they are: each section whose value is no
  /// longer the one read must be erased from here before the next write. Views into `buffers`.
  SectionTexts texts;
  /// The file as it was read, and what each write gave that was not there, so that no section's text is copied out of
  /// the buffer that it lies in.
  std::vector<std::shared_ptr<const std::string>> buffers;
  /// The sections that are yet to be parsed from their texts: each has a null value in `sections` until then.
  std::set<std::string, std::less<>> unparsed;
};

enum class SectionParsing {
  Eager,
  /// Leaves each section as its text until it is first asked for, so that a sweep pays only for the sections it uses.
  Lazy,
};

/// A missing file is empty; so, with a warning, is one that is unreadable or corrupt. A section that is no JSON is
/// dropped with a warning: when the file is read, or, when it is read lazily and its text is in the form that a write
/// gives it, once the section is first asked for. A section in another form is read at once, and written afresh.
SyncStateFile read_sync_state(std::string_view path, SectionParsing parsing = SectionParsing::Eager);

/// The section, parsed now if it was not yet; the absent value when the file has none.
const json::Value& parsed_section(SyncStateFile& file, std::string_view name);

/// Replaces the file atomically.
Result<void> write_sync_state(std::string_view path, const json::Object& sections);
/// Replaces the file atomically with `file`'s sections. A section that has a text is copied rather than written again;
/// afterwards `file` holds every section's text as it was written.
Result<void> write_sync_state(std::string_view path, SyncStateFile& file);

/// Waits for at most two seconds.
Result<FileLock> lock_sync_state(std::string_view path);

/// Locks the file and merges `incoming` into it: for a writer outside a sweep.
Result<void> merge_into_sync_state(std::string_view path, const json::Object& incoming);

/// Removes the temporaries that crashed writers left beside the file. A failure is only printed.
void remove_stale_sync_state_temps(std::string_view path);

}  // namespace zarvick
