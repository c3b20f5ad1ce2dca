#include "ingest/sync_state_file.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/number.h"
#include "base/output.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time.h"
#include "ingest/sync_state_merge.h"
#include "json/member_text.h"
#include "json/parse.h"
#include "json/write.h"

namespace zarvick {
namespace {

constexpr int64_t LOCK_WAIT_SECONDS = 2;
constexpr int64_t LOCK_RETRY_MICROSECONDS = 5'000;
constexpr int64_t ABANDONED_AFTER_MS = MS_PER_DAY;
/// Followed by the writer's process id, a dot and a counter.
constexpr std::string_view TEMPORARY_INFIX = ".tmp.";

std::string_view directory_of(std::string_view path) { return non_empty(parent_path(path)).value_or("."); }

void warn_of_corrupt_section(std::string_view name, const Error& error) {
  print_warning("zarvick: the sync state's section {} is corrupt ({}); starting it from empty", name, error);
}

/// The file read section by section, so that a section that is no JSON costs only itself, and each that is written as
/// a write would write it keeps its text, which is copied for it; absent when the file cannot be read so, and the whole
/// must be parsed. Any other text is parsed, so that it is written afresh.
std::optional<SyncStateFile> parse_by_section(const std::shared_ptr<const std::string>& bytes, const FileStat& status,
                                              SectionParsing parsing) {
  auto members = json::object_members_text(*bytes);
  if (!members) return std::nullopt;
  SyncStateFile file{.status = status, .buffers = {bytes}};
  std::vector<json::Member> sections;
  for (auto& [key, text] : *members) {
    // A section's text stands one level down in the file.
    const bool as_written = json::is_pretty_text(text, 1);
    if (as_written && parsing == SectionParsing::Lazy) {
      sections.push_back({key, json::Value()});
      file.unparsed.insert(key);
    } else {
      auto value = json::parse(text);
      if (!value) {
        warn_of_corrupt_section(key, value.error());
        continue;
      }
      sections.push_back({key, std::move(*value)});
    }
    if (as_written) file.texts.emplace(std::move(key), text);
  }
  file.sections = json::Object(std::move(sections));
  return file;
}

/// Part of the file's text: a text that stays where it lies, or a span of the buffer that is written afresh, which
/// still grows while the pieces are gathered.
struct TextPiece {
  std::optional<std::string_view> kept;
  size_t at = 0;
  size_t size = 0;

  std::string_view in(std::string_view fresh) const { return kept.value_or(fresh.substr(at, size)); }
};

/// The file's text as `json::to_pretty_text` writes the sections, in pieces: the texts of `texts` where it has them,
/// left where they lie, and what else it writes in `fresh`. `texts` then holds each section's text among the pieces.
std::vector<std::string_view> sync_state_pieces(const json::Object& sections, SectionTexts& texts, std::string& fresh) {
  std::vector<TextPiece> pieces;
  std::vector<std::pair<std::string_view, TextPiece>> places;
  size_t run = 0;
  const auto end_run = [&] {
    if (fresh.size() > run) pieces.push_back({.at = run, .size = fresh.size() - run});
    run = fresh.size();
  };
  fresh = "{";
  for (const auto& [key, value] : sections) {
    fresh += places.empty() ? "\n  " : ",\n  ";
    json::append_string(fresh, key);
    fresh.append(": ");
    if (const auto known = texts.find(key); known != texts.end()) {
      end_run();
      places.push_back({key, {.kept = known->second}});
      pieces.push_back(places.back().second);
      continue;
    }
    const size_t at = fresh.size();
    fresh += json::to_pretty_text(value, 1);
    places.push_back({key, {.at = at, .size = fresh.size() - at}});
  }
  fresh += sections.empty() ? "}\n" : "\n}\n";
  end_run();
  SectionTexts written;
  for (const auto& [key, place] : places) written.emplace_hint(written.end(), key, place.in(fresh));
  texts = std::move(written);
  std::vector<std::string_view> views;
  views.reserve(pieces.size());
  for (const auto& piece : pieces) views.push_back(piece.in(fresh));
  return views;
}

/// A file that is JSON but no object has no sections.
SyncStateFile parse_sync_state(std::string_view path, const std::shared_ptr<const std::string>& bytes,
                               const FileStat& status, SectionParsing parsing) {
  if (auto file = parse_by_section(bytes, status, parsing)) return std::move(*file);
  auto document = json::parse(*bytes);
  if (!document) {
    print_warning("zarvick: {} is corrupt ({}); starting from empty sync state", path, document.error());
    return {};
  }
  return {document->is_object() ? std::move(*document->object()) : json::Object(), status};
}

Result<SyncStateFile> read_existing(std::string_view path, SectionParsing parsing) {
  const auto file = TRY(File::open(path));
  auto bytes = std::make_shared<const std::string>(TRY(read_whole_within(file, path, MAX_BOOKKEEPING_BYTES)));
  return parse_sync_state(path, bytes, file.status_at_open(), parsing);
}

/// Whether the process named at the start of `suffix` is known to have ended.
bool writer_is_gone(std::string_view suffix) {
  const auto parts = split_once(suffix, ".");
  const auto writer = parts ? parse_integer<uint32_t>(parts->first) : std::nullopt;
  if (!writer) return false;
  const auto process = static_cast<pid_t>(*writer);
  return process < 1 || (kill(process, 0) != 0 && errno != EPERM);
}

Result<void> remove_if_stale(const DirectoryEntry& temporary, std::string_view suffix) {
  // A live writer may have renamed it since the listing.
  const auto status = TRY(unless_not_found(lstat_path(temporary.path)));
  if (!status) return {};
  const bool abandoned = current_time_ms() - status->mtime_ns / 1'000'000 >= ABANDONED_AFTER_MS;
  if (!abandoned && !writer_is_gone(suffix)) return {};
  const auto removed = remove_file(temporary.path);
  if (removed || removed.error().is(ErrorKind::NotFound)) return {};
  return with_context(removed, "removing stale sync state temp {}", temporary.path);
}

}  // namespace

constexpr std::string_view UNNAMED_STATE = ".sync-state.json";

std::string sync_state_path(std::string_view database_path) {
  const auto name = file_name(database_path);
  const std::string state = name ? fmt::format("{}{}", *name, UNNAMED_STATE) : std::string(UNNAMED_STATE);
  return join_path(parent_path(database_path).value_or("."), state);
}

std::string unnamed_sync_state_path(std::string_view database_path) {
  return join_path(parent_path(database_path).value_or("."), UNNAMED_STATE);
}

SyncStateFile read_sync_state(std::string_view path, SectionParsing parsing) {
  auto file = read_existing(path, parsing);
  if (file) return std::move(*file);
  if (!file.error().is(ErrorKind::NotFound)) {
    print_warning("zarvick: could not read {} ({}); starting from empty sync state", path, file.error());
  }
  return {};
}

const json::Value& parsed_section(SyncStateFile& file, std::string_view name) {
  const auto unparsed = file.unparsed.find(name);
  if (unparsed == file.unparsed.end()) return file.sections[name];
  file.unparsed.erase(unparsed);
  const auto text = file.texts.find(name);
  auto value = json::parse(text->second);
  if (value) return *file.sections.find(name) = std::move(*value);
  warn_of_corrupt_section(name, value.error());
  file.texts.erase(text);
  file.sections.erase(name);
  return json::Value::absent();
}

namespace {

Result<void> write_sync_state_text(std::string_view path, std::span<const std::string_view> pieces) {
  static std::atomic<uint64_t> writes = 0;
  TRY(create_directories(directory_of(path)));
  const auto temporary = fmt::format("{}{}{}.{}", path, TEMPORARY_INFIX, getpid(), writes++);
  return with_context(replace_file(path, temporary, pieces), "replacing sync state at {} through {}", path, temporary);
}

/// Keeps only the buffers that a text still lies in.
void drop_unviewed(SyncStateFile& file) {
  std::erase_if(file.buffers, [&](const std::shared_ptr<const std::string>& buffer) {
    const auto holds = [&](const auto& text) {
      return std::less_equal()(buffer->data(), text.second.data()) &&
             std::less_equal()(text.second.data() + text.second.size(), buffer->data() + buffer->size());
    };
    return std::ranges::none_of(file.texts, holds);
  });
}

}  // namespace

Result<void> write_sync_state(std::string_view path, const json::Object& sections) {
  SectionTexts none;
  std::string fresh;
  return write_sync_state_text(path, sync_state_pieces(sections, none, fresh));
}

Result<void> write_sync_state(std::string_view path, SyncStateFile& file) {
  auto fresh = std::make_shared<std::string>();
  const auto pieces = sync_state_pieces(file.sections, file.texts, *fresh);
  // The texts are views into what was written, which the file keeps from now on, whether or not the write succeeded.
  file.buffers.push_back(std::move(fresh));
  drop_unviewed(file);
  return write_sync_state_text(path, pieces);
}

Result<FileLock> lock_sync_state(std::string_view path) {
  const auto name = file_name(path);
  if (!name) return fail("sync-state path has no file name");
  TRY(create_directories(directory_of(path)));
  const auto lock_path = join_path(directory_of(path), *name) + ".lock";
  const int64_t deadline = monotonic_time_ms() + LOCK_WAIT_SECONDS * 1000;
  while (true) {
    if (auto lock = TRY(FileLock::try_acquire(lock_path))) return std::move(*lock);
    if (monotonic_time_ms() >= deadline) return fail("sync-state lock remained busy for {}s", LOCK_WAIT_SECONDS);
    sleep_microseconds(LOCK_RETRY_MICROSECONDS);
  }
}

Result<void> merge_into_sync_state(std::string_view path, const json::Object& incoming) {
  const auto lock = TRY(lock_sync_state(path));
  auto file = read_sync_state(path);
  return merge_sync_state(file.sections, incoming) ? write_sync_state(path, file.sections) : Result<void>();
}

void remove_stale_sync_state_temps(std::string_view path) {
  const auto name = file_name(path);
  const auto entries = list_directory(directory_of(path));
  if (!name || !entries) return;
  const auto prefix = fmt::format("{}{}", *name, TEMPORARY_INFIX);
  for (const auto& entry : *entries) {
    const auto suffix = strip_prefix(entry.name, prefix);
    if (!suffix || entry.type != FileType::Regular) continue;
    if (const auto removed = remove_if_stale(entry, *suffix); !removed) {
      return print_warning("zarvick: could not clean stale sync-state temp files beside {}: {}", path, removed.error());
    }
  }
}

}  // namespace zarvick
