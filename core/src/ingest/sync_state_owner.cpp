/*
 * Ties a sync state file to the one store whose reading progress it records. A mark is taken from
 * the database file and its change feed, and a state's sections are used only if the mark or head
 * they carry fits it. Readers answer with nothing when that check or a step before it fails, which
 * means no known progress, while the writer passes errors on and stamps the current mark into what
 * it saves.
 */
#include "ingest/sync_state_owner.h"

#include "base/file.h"
#include "base/number.h"
#include "base/output.h"
#include "base/text.h"
#include "ingest/sync_state_file.h"
#include "ingest/sync_state_merge.h"
#include "store/feed_head.h"
#include "store/open.h"

namespace zarvick {
namespace {

/// The destination marker's "{revision}:{epoch}".
constexpr std::string_view MARKER_HEAD = "destination_head";

struct MarkedHead {
  uint64_t revision = 0;
  uint64_t epoch = 0;
};

// "12:7" gives revision 12 and epoch 7. A text without a colon, or with a part that is no unsigned
// integer, gives nothing.
std::optional<MarkedHead> parse_marker_head(std::string_view text) {
  const auto parts = split_once(text, ":");
  if (!parts) return std::nullopt;
  const auto revision = parse_integer<uint64_t>(parts->first), epoch = parse_integer<uint64_t>(parts->second);
  if (!revision || !epoch) return std::nullopt;
  return MarkedHead{.revision = *revision, .epoch = *epoch};
}

// Revisions compare only within one epoch. With the store at revision 35, a head at 30 is reached
// and one at 40 is not.
bool is_reached_by(const MarkedHead& head, const StoreMark& current) {
  return head.epoch == current.epoch && head.revision <= current.revision;
}

}  // namespace

Result<StoreMark> StateOwner::mark() const {
  const auto file = TRY(stat_path(database_path));
  const auto head = TRY(read_change_feed_head(*store));
  return StoreMark{.device = file.device, .inode = file.inode, .epoch = head.epoch, .revision = head.revision};
}

// As decimal texts, since a reader in JavaScript would round the 64-bit epoch.
json::Value store_mark_to_json(const StoreMark& mark) {
  const auto text = [](uint64_t value) { return json::Value(fmt::format("{}", value)); };
  return json::Object{{"device", text(mark.device)},
                      {"epoch", text(mark.epoch)},
                      {"inode", text(mark.inode)},
                      {"revision", text(mark.revision)}};
}

bool describes_store(const json::Object& sections, const StoreMark& current) {
  const json::Value& named = sections[STORE_SECTION];
  // A missing section, a missing member and a value that is not a decimal text all end up as no
  // number, and one such gap is enough to reject the state.
  const auto number = [&](std::string_view key) {
    return named[key].string().and_then([](std::string_view text) { return parse_integer<uint64_t>(text); });
  };
  const auto device = number("device"), inode = number("inode"), epoch = number("epoch"), revision = number("revision");
  if (!device || !inode || !epoch || !revision) return false;
  return *device == current.device && *inode == current.inode &&
         is_reached_by({.revision = *revision, .epoch = *epoch}, current);
}

bool may_be_unnamed_state_of(const json::Object& sections, const StoreMark& current) {
  if (sections.contains(STORE_SECTION)) return false;
  const json::Value& head = sections[MARKER_HEAD];
  if (!head.is_present()) return true;
  const auto text = head.string();
  // A head that is no string, or an empty one, rules nothing out. Any other text has to parse and
  // be reached, so a malformed head rejects the state.
  if (!text || text->empty()) return true;
  const auto marked = parse_marker_head(*text);
  return marked && is_reached_by(*marked, current);
}

std::optional<json::Object> read_unnamed_sync_state(const StateOwner& owner) {
  const std::string path = unnamed_sync_state_path(owner.database_path);
  if (!path_exists(path)) return std::nullopt;
  const auto mark = owner.mark();
  if (!mark) return std::nullopt;
  SyncStateFile file = read_sync_state(path);
  if (!file.status || !may_be_unnamed_state_of(file.sections, *mark)) return std::nullopt;
  // The move is needed because a member of a local variable would otherwise be copied on return.
  // The file itself stays until `retire_unnamed_sync_state` is called.
  return std::move(file.sections);
}

void retire_unnamed_sync_state(std::string_view database_path) {
  const std::string path = unnamed_sync_state_path(database_path);
  // A file that is already gone counts as retired. Other failures are printed and not returned, so
  // the caller carries on.
  if (const auto removed = remove_file(path); !removed && !removed.error().is(ErrorKind::NotFound)) {
    print_warning("zarvick: could not remove {} after taking it over: {}", path, removed.error());
  }
}

json::Object read_owned_sync_state(std::string_view database_path) {
  SyncStateFile file = read_sync_state(sync_state_path(database_path));
  if (file.sections.empty()) return {};
  auto store = open_store_read_only(database_path);
  if (!store) return {};
  // The mark is taken after the file was read, so a store that advances in between has still
  // reached the revision in the file.
  const auto mark = StateOwner{&*store, std::string(database_path)}.mark();
  return mark && describes_store(file.sections, *mark) ? std::move(file.sections) : json::Object();
}

Result<void> merge_into_owned_sync_state(std::string_view database_path, const json::Object& incoming) {
  auto store = TRY(open_store_read_only(database_path));
  const StoreMark mark = TRY((StateOwner{&store, std::string(database_path)}.mark()));
  const std::string path = sync_state_path(database_path);
  // Held across the read, the merge and the write; otherwise a write by another process in between
  // would be lost.
  const auto lock = TRY(lock_sync_state(path));
  SyncStateFile file = read_sync_state(path);
  // Sections of another store are dropped before the merge, or they would be saved under this
  // store's mark.
  if (!describes_store(file.sections, mark)) file.sections = json::Object();
  merge_sync_state(file.sections, incoming);
  // Set after the merge, so that a store section in `incoming` cannot displace the real mark.
  file.sections.set(STORE_SECTION, store_mark_to_json(mark));
  // Writes from the values alone: the texts in `file` still show the sections as they were before
  // the merge.
  return write_sync_state(path, file.sections);
}

}  // namespace zarvick
