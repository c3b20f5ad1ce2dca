#include "ingest/sync_state_file.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

#include "base/number.h"
#include "base/output.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time.h"
#include "ingest/sync_state_merge.h"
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

bool is_space(char letter) { return letter == ' ' || letter == '\n' || letter == '\r' || letter == '\t'; }

/// The bytes that begin or end a string, an object or an array.
constexpr auto OPENS_OR_CLOSES = [] {
  std::array<bool, 256> table{};
  for (const char letter : std::string_view("\"{}[]")) table[static_cast<unsigned char>(letter)] = true;
  return table;
}();

/// Walks the top level of an object, where each member's value is found without being parsed.
class MemberScanner {
 public:
  explicit MemberScanner(std::string_view text) : text_(text) {}

  /// Each member's key and the text of its value, if the text is an object whose keys differ. The values are yet to be
  /// checked: only the parse of each says that it is JSON.
  std::optional<std::vector<std::pair<std::string, std::string_view>>> members() {
    std::vector<std::pair<std::string, std::string_view>> members;
    if (!take('{')) return std::nullopt;
    if (!take('}')) {
      do {
        const size_t key_start = skip_space(at_);
        at_ = end_of_string(key_start);
        const auto key = json::parse(text_.substr(key_start, at_ - key_start)).value_or(json::Value());
        if (!key.is_string() || !take(':')) return std::nullopt;
        const size_t value_start = skip_space(at_);
        at_ = end_of_value(value_start);
        members.emplace_back(*key.string(), text_.substr(value_start, at_ - value_start));
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    if (skip_space(at_) != text_.size()) return std::nullopt;
    std::ranges::sort(members);
    if (std::ranges::adjacent_find(members, {}, &std::pair<std::string, std::string_view>::first) != members.end()) {
      return std::nullopt;
    }
    return members;
  }

 private:
  static constexpr size_t NOWHERE = std::string_view::npos;

  size_t skip_space(size_t at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
    return at;
  }

  bool take(char letter) {
    const size_t at = skip_space(at_);
    if (at >= text_.size() || text_[at] != letter) return false;
    at_ = at + 1;
    return true;
  }

  /// Just past the string that begins at `at`, or the end of the text. A quote ends it unless an odd number of
  /// backslashes comes before it.
  size_t end_of_string(size_t at) const {
    if (at >= text_.size() || text_[at] != '"') return text_.size();
    for (size_t quote = at + 1; (quote = text_.find('"', quote)) != NOWHERE; ++quote) {
      size_t backslashes = 0;
      while (text_[quote - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return quote + 1;
    }
    return text_.size();
  }

  /// Just past the value that begins at `at`: a string, an object or array with its nested ones, or a scalar.
  size_t end_of_value(size_t at) const {
    if (at >= text_.size() || text_[at] == '"') return end_of_string(at);
    if (text_[at] != '{' && text_[at] != '[') return end_of_scalar(at);
    size_t depth = 0;
    for (; at < text_.size(); ++at) {
      while (at < text_.size() && !OPENS_OR_CLOSES[static_cast<unsigned char>(text_[at])]) ++at;
      if (at == text_.size()) break;
      const char letter = text_[at];
      if (letter == '"') {
        at = end_of_string(at) - 1;
      } else if (letter == '{' || letter == '[') {
        ++depth;
      } else if (--depth == 0) {
        return at + 1;
      }
    }
    return text_.size();
  }

  size_t end_of_scalar(size_t at) const {
    while (at < text_.size() && text_[at] != ',' && text_[at] != '}' && text_[at] != ']' && !is_space(text_[at])) ++at;
    return at;
  }

  std::string_view text_;
  size_t at_ = 0;
};

/// The file read section by section, so that each keeps its text; absent when it cannot be, and the whole must be
/// parsed.
std::optional<SyncStateFile> parse_by_section(std::string_view bytes, const FileStat& status) {
  auto members = MemberScanner(bytes).members();
  if (!members) return std::nullopt;
  SyncStateFile file{.status = status};
  std::vector<json::Member> sections;
  for (auto& [key, text] : *members) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    sections.push_back({key, std::move(*value)});
    file.texts.emplace(std::move(key), text);
  }
  file.sections = json::Object(std::move(sections));
  return file;
}

/// The section's value at the depth of the file's members.
std::string section_text(const json::Value& value) {
  const std::string text = json::to_pretty_text(value);
  std::string indented;
  indented.reserve(text.size() + text.size() / 8);
  for (const char letter : text) {
    indented += letter;
    if (letter == '\n') indented += "  ";
  }
  return indented;
}

/// As `json::to_pretty_text` writes the sections, with the texts of `texts` where it has them.
std::string sync_state_text(const json::Object& sections, SectionTexts& texts) {
  SectionTexts written;
  std::string out = "{";
  for (const auto& [key, value] : sections) {
    auto known = texts.extract(key);
    const std::string& text =
        written.emplace(key, known ? std::move(known.mapped()) : section_text(value)).first->second;
    out += out.size() == 1 ? "\n  " : ",\n  ";
    json::append_string(out, key);
    out.append(": ").append(text);
  }
  out += sections.empty() ? "}\n" : "\n}\n";
  texts = std::move(written);
  return out;
}

/// A file that is JSON but no object has no sections.
SyncStateFile parse_sync_state(std::string_view path, std::string_view bytes, const FileStat& status) {
  if (auto file = parse_by_section(bytes, status)) return std::move(*file);
  auto document = json::parse(bytes);
  if (!document) {
    print_warning("zarvick: {} is corrupt ({}); starting from empty sync state", path, document.error());
    return {};
  }
  return {document->is_object() ? std::move(*document->object()) : json::Object(), status};
}

Result<SyncStateFile> read_existing(std::string_view path) {
  const auto file = TRY(File::open(path));
  return parse_sync_state(path, TRY(file.read()), file.status_at_open());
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

SyncStateFile read_sync_state(std::string_view path) {
  auto file = read_existing(path);
  if (file) return std::move(*file);
  if (!file.error().is(ErrorKind::NotFound)) {
    print_warning("zarvick: could not read {} ({}); starting from empty sync state", path, file.error());
  }
  return {};
}

Result<void> write_sync_state(std::string_view path, const json::Object& sections, SectionTexts* texts) {
  static std::atomic<uint64_t> writes = 0;
  TRY(create_directories(directory_of(path)));
  const auto temporary = fmt::format("{}{}{}.{}", path, TEMPORARY_INFIX, getpid(), writes++);
  SectionTexts fresh;
  auto written = with_context(write_file(temporary, sync_state_text(sections, texts ? *texts : fresh)),
                              "writing sync state to {}", temporary);
  if (written) written = with_context(rename_file(temporary, path), "replacing sync state at {}", path);
  if (!written) (void)remove_file(temporary);
  return written;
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
