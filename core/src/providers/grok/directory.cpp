/*
 * Describes a Grok session by the files around its chat history: a stamp, worked out from metadata
 * alone, and a count of records, which does read contents. Names are joined to the chat history's
 * parent folder, and a missing file is passed over unless it is the chat history itself. The stamp
 * and the count share one rule: the event log matters only when no regular summary file is there.
 * Nothing is kept between calls, so each one looks at the disk again.
 */
#include "providers/grok/directory.h"

#include <algorithm>

#include "base/file.h"
#include "base/hash.h"
#include "base/number.h"
#include "base/path.h"
#include "base/text.h"
#include "json/parse.h"
#include "transcript/line_reader.h"
#include "transcript/read.h"

namespace zarvick::grok {
namespace {

constexpr size_t MAX_EVENT_LINES = 500;
// The digest takes the folders in this order, so another order would give other stamps for the
// same files.
constexpr std::string_view FOLDERS[] = {CHECKPOINTS_FOLDER, SUBAGENTS_FOLDER};

Result<std::optional<FileStat>> stat_file(std::string_view path) {
  return with_context(unless_not_found(stat_path(path)), "stat Grok file {}", utf8_lossy(path));
}

template <class T>
Result<T> in_entry_context(Result<T> result, std::string_view path) {
  return with_context(std::move(result), "stat Grok entry {}", utf8_lossy(path));
}

Result<bool> has_summary(const SessionDirectory& session) {
  const auto summary = TRY(stat_file(session.path(SUMMARY_FILE)));
  return summary && summary->is_regular();
}

/// Counts a file into the inventory's time and size, and answers its own stamp.
std::string take_stock(Inventory& inventory, const FileStat& file) {
  inventory.last_modified_ms = max_present(inventory.last_modified_ms, file.mtime_ms());
  inventory.total_bytes = saturating_add(inventory.total_bytes, file.size);
  return file_source_stamp(file);
}

/// The smaller files may be many, so only a digest of their stamps enters the session's.
Result<std::string> digest_sidecars(const SessionDirectory& session, Inventory& inventory) {
  Sha256 digest;
  const bool skips_events = TRY(has_summary(session));
  for (const std::string_view name : {SIGNALS_FILE, PROMPT_CONTEXT_FILE, EVENTS_FILE}) {
    // With a summary present the log may grow without changing the stamp, the size or the time,
    // just as count_records leaves it out.
    if (name == EVENTS_FILE && skips_events) continue;
    const auto file = TRY(stat_file(session.path(name)));
    if (file) digest.update(fmt::format("{}={}\n", name, take_stock(inventory, *file)));
  }
  for (const std::string_view folder : FOLDERS) {
    for (const std::string& path : TRY(session.files_in(folder))) {
      // Unlike in files_in, a file that vanishes after the listing is an error here.
      const std::string stamp = take_stock(inventory, TRY(in_entry_context(stat_path(path), path)));
      digest.update(fmt::format("{}/{}={}\n", folder, utf8_lossy(file_name(path).value_or("")), stamp));
    }
  }
  return digest.hex_digest();
}

Result<std::vector<std::string>> read_first_lines(std::string_view path, size_t count) {
  LineReader reader(TRY(open_transcript_content(path, Holding::Stream)).content);
  std::vector<std::string> lines;
  while (lines.size() < count) {
    const TranscriptLine line = TRY(reader.next());
    lines.emplace_back(line.text);
    // The piece after the last newline is kept too: "a\nb\n" gives "a", "b" and an empty line,
    // which count_records passes over as blank.
    if (!line.is_terminated()) break;
  }
  return lines;
}

}  // namespace

SessionDirectory::SessionDirectory(std::string_view chat_history)
    : chat_history_(chat_history), directory_(parent_path(chat_history).value_or("")) {}

std::string SessionDirectory::path(std::string_view name) const { return join_path(directory_, name); }

Result<std::vector<std::string>> SessionDirectory::files_in(std::string_view folder) const {
  const std::string directory = path(folder);
  auto entries =
      TRY(with_context(unless_not_found(list_directory(directory)), "read Grok directory {}", utf8_lossy(directory)));
  std::vector<std::string> files;
  if (!entries) return files;
  for (DirectoryEntry& entry : *entries) {
    // An entry may vanish between the listing and this call; it is then left out, as a subfolder
    // is.
    const auto status = TRY(in_entry_context(unless_not_found(stat_path(entry.path)), entry.path));
    if (status && status->is_regular()) files.push_back(std::move(entry.path));
  }
  return files;
}

Result<std::vector<std::string>> SessionDirectory::first_event_lines() const {
  const std::string events = path(EVENTS_FILE);
  // Not-found becomes nothing before the context is added, so a missing log gives an empty list
  // while other failures name the path.
  auto lines = unless_not_found(read_first_lines(events, MAX_EVENT_LINES));
  return TRY(with_context(std::move(lines), "read Grok events {}", utf8_lossy(events)))
      .value_or(std::vector<std::string>());
}

Result<Inventory> SessionDirectory::inventory() const {
  const FileStat chat = TRY(stat_path(chat_history_));
  if (!chat.is_regular()) return fail("{} is not a regular file", utf8_lossy(chat_history_));
  Inventory inventory;
  std::string stamps = take_stock(inventory, chat);
  for (const std::string_view name : {SUMMARY_FILE, UPDATES_FILE}) {
    if (const auto file = TRY(stat_file(path(name)))) stamps += '|' + take_stock(inventory, *file);
  }
  // The digest call also adds the smaller files to the inventory's time and size, so those are
  // complete only after this line. Changing any fixed part of the text makes every new stamp
  // differ from those made before.
  inventory.stamp = fmt::format("{}|x:{:.16}|titles:v1", stamps, TRY(digest_sidecars(*this, inventory)));
  return inventory;
}

Result<uint64_t> SessionDirectory::count_records() const {
  // For 10 chat records, a summary, a signals file, one checkpoint in .json and a subagent .jsonl
  // of 4 records, the answer is 10 + 1 + 1 + 1 + 4 = 17.
  uint64_t count = TRY(count_jsonl_records(chat_history_));
  for (const std::string_view name : {SUMMARY_FILE, SIGNALS_FILE, PROMPT_CONTEXT_FILE}) {
    if (TRY(stat_file(path(name)))) ++count;
  }
  if (!TRY(has_summary(*this))) {
    count += std::ranges::count_if(TRY(first_event_lines()), [](std::string_view line) { return !is_blank(line); });
  }
  for (const std::string_view folder : FOLDERS) {
    for (const std::string& file : TRY(files_in(folder))) {
      count += file_extension(file) == "jsonl" ? TRY(count_jsonl_records(file)) : 1;
    }
  }
  return count;
}

Result<std::optional<json::Value>> read_grok_sidecar(std::string_view path) {
  const auto text =
      TRY(with_context(unless_not_found(read_transcript_text(path)), "read Grok sidecar {}", utf8_lossy(path)));
  return text.transform(json::parse_or_absent);
}

}  // namespace zarvick::grok
