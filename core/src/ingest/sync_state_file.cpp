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

/// The file read section by section, so that each keeps its text, and a section that is no JSON costs only itself;
/// absent when the file cannot be read so, and the whole must be parsed.
std::optional<SyncStateFile> parse_by_section(const std::shared_ptr<const std::string>& bytes, const FileStat& status,
                                              SectionParsing parsing) {
  auto members = json::object_members_text(*bytes);
  if (!members) return std::nullopt;
  SyncStateFile file{.status = status, .bytes = bytes};
  std::vector<json::Member> sections;
  for (auto& [key, text] : *members) {
    if (parsing == SectionParsing::Lazy) {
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
    file.texts.emplace(std::move(key), text);
  }
  file.sections = json::Object(std::move(sections));
  return file;
}

struct SectionPlace {
  std::string_view key;
  size_t at = 0;
  size_t size = 0;
};

/// As `json::to_pretty_text` writes the sections, with the texts of `texts` where it has them; `texts` then holds each
/// section's text in what this answers.
std::shared_ptr<const std::string> sync_state_text(const json::Object& sections, SectionTexts& texts) {
  auto out = std::make_shared<std::string>("{");
  size_t known_size = 0;
  for (const auto& [key, text] : texts) known_size += key.size() + text.size() + 8;
  out->reserve(known_size + 4096);
  std::vector<SectionPlace> places;
  std::string fresh;
  for (const auto& [key, value] : sections) {
    const auto known = texts.find(key);
    if (known == texts.end()) fresh = json::to_pretty_text(value, 1);
    const std::string_view text = known != texts.end() ? known->second : std::string_view(fresh);
    *out += out->size() == 1 ? "\n  " : ",\n  ";
    json::append_string(*out, key);
    out->append(": ");
    places.push_back({key, out->size(), text.size()});
    out->append(text);
  }
  *out += sections.empty() ? "}\n" : "\n}\n";
  SectionTexts written;
  for (const auto& place : places) {
    written.emplace_hint(written.end(), place.key, std::string_view(*out).substr(place.at, place.size));
  }
  texts = std::move(written);
  return out;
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
  return parse_sync_state(path, std::make_shared<const std::string>(TRY(file.read())), file.status_at_open(), parsing);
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

Result<void> write_sync_state_text(std::string_view path, std::string_view text) {
  static std::atomic<uint64_t> writes = 0;
  TRY(create_directories(directory_of(path)));
  const auto temporary = fmt::format("{}{}{}.{}", path, TEMPORARY_INFIX, getpid(), writes++);
  auto written = with_context(write_file(temporary, text), "writing sync state to {}", temporary);
  if (written) written = with_context(rename_file(temporary, path), "replacing sync state at {}", path);
  if (!written) (void)remove_file(temporary);
  return written;
}

}  // namespace

Result<void> write_sync_state(std::string_view path, const json::Object& sections) {
  SectionTexts none;
  return write_sync_state_text(path, *sync_state_text(sections, none));
}

Result<void> write_sync_state(std::string_view path, SyncStateFile& file) {
  auto bytes = sync_state_text(file.sections, file.texts);
  // The texts are views into what was written, which the file keeps from now on, whether or not the write succeeded.
  file.bytes = bytes;
  return write_sync_state_text(path, *bytes);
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
