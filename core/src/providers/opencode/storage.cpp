/*
 * Finds sessions that are spread over many small JSON files, and either sums up those files or
 * reads them. Both ways start at the session's file, derive the storage root from its path, and go
 * from there to the folder of its messages and to one folder of parts for each message. The
 * snapshot takes message ids from file names and parses nothing, while the reader prefers the ids
 * inside the JSON. A file that vanishes on the way is passed over; another error ends the call.
 */
#include "providers/opencode/storage.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/little_endian.h"
#include "base/number.h"
#include "base/path.h"
#include "base/time.h"
#include "json/parse.h"

namespace zarvick::opencode {
namespace {

constexpr int64_t FRESH_FILE_NS = 2'000'000'000;
constexpr std::string_view MESSAGES = "message";
constexpr std::string_view PARTS = "part";

// Takes "ses_a.json" but not "ses_a.json.tmp". The name has to be valid UTF-8 because the
// session's id is taken from it.
bool is_session_file_name(std::string_view name) {
  return name.starts_with("ses_") && name.ends_with(".json") && is_valid_utf8(name);
}

/// Visits entries in the order of their names, which leaves the listing in path order.
void walk_opencode_session_dir(const std::string& directory, StorageListing& listing) {
  auto entries = list_directory(directory);
  if (!entries) {
    // A folder that does not exist is simply empty. Another error is noted, and the walk goes on
    // with the remaining folders.
    if (!entries.error().is(ErrorKind::NotFound)) listing.unreadable.push_back({directory, entries.error()});
    return;
  }
  for (auto& entry : *entries) {
    if (entry.type == FileType::Directory) {
      walk_opencode_session_dir(entry.path, listing);
    } else if (is_session_file_name(entry.name)) {
      listing.files.push_back(std::move(entry.path));
    }
  }
}

// Both "/s/session/p1/ses_a.json" and "/s/session/ses_a.json" give "/s": the folder "p1" is not
// called "session", so two more steps up are taken, and otherwise one. At the top, where there is
// no parent, a path stands for itself.
std::string_view opencode_storage_root_of(std::string_view session_file) {
  const auto up = [](std::string_view path) { return parent_path(path).value_or(path); };
  const std::string_view folder = up(session_file);
  return file_name(folder) == "session" ? up(folder) : up(up(folder));
}

/// The files of the messages or the parts that belong to `owner_id`, in path order.
Result<std::vector<DirectoryEntry>> list_opencode_record_files(std::string_view root, std::string_view kind,
                                                               std::string_view owner_id) {
  TRY(check_sweep_cancelled());
  if (!is_plain_file_name(owner_id)) return {};
  const std::string directory = join_path(root, kind, owner_id);
  // A missing folder is the usual case of a session without messages or a message without parts,
  // and gives an empty list.
  auto entries = TRY(with_context(unless_not_found(list_directory(directory)), "listing {}", utf8_lossy(directory)));
  if (!entries) return {};
  std::erase_if(*entries, [](const DirectoryEntry& entry) { return file_extension(entry.name) != "json"; });
  return std::move(*entries);
}

// The view points into the entry's name, so callers copy it before the entry goes away.
TextView stem_of(const DirectoryEntry& file) {
  const TextView stem = file_stem(file.name);
  return stem && is_valid_utf8(*stem) ? stem : std::nullopt;
}

/// Absent for a file that has vanished since it was listed.
Result<std::optional<std::string>> record_content(Result<std::string> read, std::string_view path) {
  return with_context(unless_not_found(std::move(read)), "reading OpenCode record {}", utf8_lossy(path));
}

Result<void> add_file(StorageSnapshot& snapshot, std::string_view path, int64_t now_ns) {
  TRY(check_sweep_cancelled());
  const auto status = TRY(with_context(unless_not_found(stat_path(path)), "stat {}", utf8_lossy(path)));
  if (!status) return {};
  // Each call continues from the hash so far, so the order of files and fields is part of the
  // result.
  const auto feed = [&](std::string_view bytes) { snapshot.hash = fnv1a(bytes, snapshot.hash); };

  snapshot.total_bytes = saturating_add(snapshot.total_bytes, status->size);
  ++snapshot.file_count;
  snapshot.newest_mtime_ns = std::max(snapshot.newest_mtime_ns, status->stamp_mtime_ns());
  feed(file_name(path).value_or(""));
  // Fixed widths keep the size and the time from running into each other.
  feed(little_endian(status->size, 8));
  feed(little_endian(status->stamp_mtime_ns(), 16));

  // With now at 10 s, a file written at 7.9 s is done here, while one written at 8 s or later also
  // has its content hashed. Once the file is older its content drops out again, so the stamp
  // changes and the session is read once more even if nothing was written.
  if (status->mtime_ns < now_ns - FRESH_FILE_NS) return {};
  if (const auto content = TRY(record_content(read_file(path), path))) {
    // Marks that content follows, so a fresh empty file differs from one whose content was not
    // read.
    feed("\1");
    feed(*content);
  }
  return {};
}

struct StoredRecord {
  std::string id;
  json::Value data;
};

Result<std::vector<StoredRecord>> read_opencode_record_dir(std::string_view root, std::string_view kind,
                                                           std::string_view owner_id) {
  std::vector<StoredRecord> records;
  for (const auto& file : TRY(list_opencode_record_files(root, kind, owner_id))) {
    TRY(check_sweep_cancelled());
    const auto text = TRY(record_content(read_text_file(file.path), file.path));
    if (!text) continue;
    json::Value data = json::parse_or_absent(*text);
    // The id in the JSON goes before the file's name, and a record with neither is dropped. The id
    // is copied here because the data it may point into is moved on the next line.
    auto id = owned(first_present(data["id"].string(), stem_of(file)));
    if (id) records.push_back({std::move(*id), std::move(data)});
  }
  return records;
}

// The id is the one field a session cannot do without. An empty parent id counts as no parent.
std::optional<SessionRow> parse_session(const json::Value& data) {
  const TextView id = data["id"].string();
  if (!id) return std::nullopt;
  return SessionRow{.id = std::string(*id),
                    .parent_id = owned(non_empty(data["parentID"].string())),
                    .directory = owned(data["directory"].string()),
                    .time_created = data["time"]["created"].integer(),
                    .time_updated = data["time"]["updated"].integer(),
                    .title = owned(data["title"].string())};
}

// Messages are looked up under the id found in the JSON, which may differ from the file's name.
// Parts are read in a second pass over the messages that were accepted, so those of a rejected
// message are not opened. The pass walks record.messages, which add_part must therefore not grow
// or reorder.
Result<void> add_messages(SessionRecord& record, std::string_view root) {
  for (const auto& [id, data] : TRY(read_opencode_record_dir(root, MESSAGES, record.session.id))) {
    if (auto message = parse_opencode_message(id, data, std::nullopt)) record.messages.push_back(std::move(*message));
  }
  for (const Message& message : record.messages) {
    auto parts = TRY(read_opencode_record_dir(root, PARTS, message.id));
    for (auto& [id, data] : parts) record.add_part(message.id, id, std::move(data));
  }
  return {};
}

}  // namespace

StorageListing list_opencode_storage_sessions(const Roots& roots) {
  StorageListing listing;
  walk_opencode_session_dir(roots.storage_sessions(), listing);
  return listing;
}

std::string session_id_of_file(std::string_view path) { return std::string(file_stem(path).value_or("")); }

std::string StorageSnapshot::stamp() const {
  return fmt::format("{}:{}:{}:{:016x}", total_bytes, file_count, newest_mtime_ns, hash);
}

Result<StorageSnapshot> opencode_session_snapshot(std::string_view path, std::string_view session_id) {
  const std::string_view root = opencode_storage_root_of(path);
  // Taken once, so that all files of the snapshot are judged fresh or old against the same moment.
  const int64_t now_ns = current_time_ns();
  StorageSnapshot snapshot;
  TRY(add_file(snapshot, path, now_ns));

  std::vector<std::string> message_ids;
  for (const auto& file : TRY(list_opencode_record_files(root, MESSAGES, session_id))) {
    TRY(add_file(snapshot, file.path, now_ns));
    if (const TextView stem = stem_of(file)) message_ids.emplace_back(*stem);
  }
  // Path order is not id order: "a-b.json" sorts before "a.json", but "a" before "a-b". Sorting
  // the ids fixes the order in which the part folders enter the hash.
  std::ranges::sort(message_ids);
  for (const auto& message_id : message_ids) {
    for (const auto& file : TRY(list_opencode_record_files(root, PARTS, message_id)))
      TRY(add_file(snapshot, file.path, now_ns));
  }
  return snapshot;
}

Result<std::optional<SessionRecord>> read_opencode_session_file(std::string_view path) {
  TRY(check_sweep_cancelled());
  const auto text =
      TRY(with_context(unless_not_found(read_text_file(path)), "reading OpenCode session file {}", utf8_lossy(path)));
  // A file that is gone and one without a session id both end as an absent record, not as an
  // error.
  auto session = text ? parse_session(json::parse_or_absent(*text)) : std::nullopt;
  if (!session) return std::nullopt;

  SessionRecord record{.session = std::move(*session)};
  TRY(add_messages(record, opencode_storage_root_of(path)));
  // Comes last, when all messages and parts are in.
  record.finish();
  return record;
}

}  // namespace zarvick::opencode
