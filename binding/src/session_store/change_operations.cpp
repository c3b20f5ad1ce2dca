// The operations of sessionStoreCall that read a page of the change feed and commit a consumer's position.

#include <variant>
#include <vector>

#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "change_feed/changes.h"
#include "providers/registry.h"
#include "session_store/call.h"
#include "store/schema/currency.h"
#include "store_access.h"

namespace zarvick::binding {
namespace {

using KindNames = std::optional<std::vector<std::string>>;

// The epoch travels in hexadecimal, because a JavaScript number cannot hold it.
struct WireWatermark {
  std::string epoch;
  uint64_t revision = 0;

  RECORD_FIELDS(epoch, revision)
  static constexpr json::Form JSON_FORM = ARGUMENTS_FORM;
};

// Where a drain starts: a word, or the watermark of an earlier page.
struct FromArgs {
  std::variant<std::string, WireWatermark> word_or_watermark;

  static Result<FromArgs> from_json(const json::Value& value) {
    // A string is taken as a word whatever it says, and `start_of` refuses the unknown ones. Any
    // other value must read as a watermark, and the reason why it does not is replaced by the
    // general message below.
    if (const auto word = value.string()) return FromArgs{std::string(*word)};
    if (auto watermark = json::read<WireWatermark>(value)) return FromArgs{std::move(*watermark)};
    return fail("data did not match any variant of untagged enum FromArgs");
  }
};

struct SessionArgs : SessionIdentity {
  static constexpr json::Form JSON_FORM = ARGUMENTS_FORM;
};

struct ChangesArgs {
  std::optional<std::string> db_path;
  std::optional<FromArgs> from;
  std::optional<std::string> consumer;
  KindNames kinds;
  std::optional<SessionArgs> session;
  std::optional<int64_t> limit;

  RECORD_FIELDS(db_path, from, consumer, kinds, session, limit)
  static constexpr json::Form JSON_FORM = ARGUMENTS_FORM;
};

struct CommitArgs {
  std::optional<std::string> db_path;
  std::string consumer;
  KindNames kinds;
  WireWatermark position;

  RECORD_FIELDS(db_path, consumer, kinds, position)
  static constexpr json::Form JSON_FORM = ARGUMENTS_FORM;
};

// The views borrow from the `FeedChange` it is built from, so it must be turned into text before
// that change goes away.
struct WireChange {
  ChangeKind kind;
  TextView source;
  std::string_view source_name;
  std::string_view session_id;
  std::string_view record_key;
  json::Array key;
  uint64_t revision;
  std::string_view op;
  json::Value columns;

  RECORD_FIELDS(kind, source, source_name, session_id, record_key, key, revision, op, columns)
  static constexpr json::Form JSON_FORM{.camel_case = true};
};

// Pads to 16 digits, so epoch 255 becomes `00000000000000ff`. `parse_wire_watermark` takes this
// form back, and shorter ones.
WireWatermark to_wire(Watermark watermark) { return {fmt::format("{:016x}", watermark.epoch), watermark.revision}; }

// The defaults are themselves the answer for a database that does not exist: no changes, both
// watermarks at the start, and done.
struct WireChangePage {
  std::vector<json::Raw> changes = {};
  WireWatermark position = to_wire(Watermark::START);
  WireWatermark head = to_wire(Watermark::START);
  bool done = true;
  std::optional<std::string> consumer;

  RECORD_FIELDS(changes, position, head, done, consumer)
};

// Takes the change by value so that its key and columns can be moved out, and makes the text at
// once, while the views into it still hold. A deletion has no columns to move and carries a
// default `json::Value`.
json::Raw to_wire(FeedChange change) {
  return {json::to_text(WireChange{
      .kind = change.kind,
      .source = change.source,
      .source_name = change.source_name,
      .session_id = change.session_id,
      .record_key = change.record_key,
      .key = std::move(change.key),
      .revision = change.revision,
      .op = change.upsert ? "upsert" : "delete",
      .columns = change.upsert ? json::Value(std::move(change.upsert->columns)) : json::Value(),
  })};
}

template <class Arguments>
CodedResult<Arguments> read_arguments(std::string_view operation, std::string_view text) {
  auto arguments = parse_arguments<Arguments>(text);
  if (arguments) return std::move(*arguments);
  return invalid_argument("invalid session_store_call arguments for {}: {}", operation, arguments.error());
}

CodedResult<Watermark> parse_wire_watermark(const WireWatermark& wire, std::string_view label) {
  // Sixteen hex digits are the most that fit in 64 bits, and the digit test keeps out signs and
  // prefixes: `ff` gives 255, while `0xff` is refused for its `x`.
  const bool well_formed = wire.epoch.size() <= 16 && all_bytes(wire.epoch, is_ascii_hex_digit);
  const auto epoch = well_formed ? parse_integer<uint64_t>(wire.epoch, 16) : std::nullopt;
  if (!epoch) return invalid_argument("{}.epoch must be up to 16 hex digits (got '{}')", label, wire.epoch);
  // The revision comes first here, whereas the wire form puts the epoch first.
  return Watermark{wire.revision, *epoch};
}

// Absent names stay absent, which is distinct from an empty list. One unknown name fails the whole
// call, and repeated names are kept.
CodedResult<std::optional<std::vector<ChangeKind>>> parse_change_kinds(const KindNames& names) {
  if (!names) return std::nullopt;
  std::vector<ChangeKind> kinds;
  for (const auto& name : *names) {
    const auto kind = parse_name<ChangeKind>(name);
    if (!kind) {
      return invalid_argument("kinds: unknown change kind '{}' (expected one of {})", name,
                              join(CHANGE_KIND_NAMES, ", "));
    }
    kinds.push_back(*kind);
  }
  return kinds;
}

// Without `from`, a named consumer resumes at its cursor and an unnamed one begins at the start.
// An explicit `from` wins even when a consumer is named.
CodedResult<Watermark> start_of(const ChangesArgs& arguments) {
  if (!arguments.from) return arguments.consumer ? Watermark::CONSUMER : Watermark::START;
  const auto& from = arguments.from->word_or_watermark;
  if (const auto* watermark = std::get_if<WireWatermark>(&from)) return parse_wire_watermark(*watermark, "from");
  const auto& word = std::get<std::string>(from);
  if (word == "start") return Watermark::START;
  if (word == "consumer") return Watermark::CONSUMER;
  return invalid_argument("from must be 'start', 'consumer' or a watermark (got '{}')", word);
}

CodedResult<ChangeQuery> query_of(const ChangesArgs& arguments) {
  const auto limit = TRY(check_bound("limit", arguments.limit.value_or(DEFAULT_CHANGE_BATCH), MAX_CHANGE_BATCH));
  auto kinds = TRY(parse_change_kinds(arguments.kinds));
  if (arguments.session) {
    TRY(check_identifier_argument(arguments.session->source, "session.source"));
    TRY(check_identifier_argument(arguments.session->session_id, "session.sessionId"));
  }
  // The limit is cast only after `check_bound`, since a negative number would turn into a huge
  // count.
  return ChangeQuery{std::move(kinds), arguments.consumer, arguments.session, static_cast<size_t>(limit)};
}

Result<bool> is_complete(const SessionStore& store) {
  auto reader = TRY(store.readers->open_read_connection());
  return has_retention_schema(*reader);
}

// The feed needs more of the schema than the other read operations do.
CodedResult<SessionStore> open_feed_store(std::string_view path) {
  auto store = TRY(open_session_store(path, SessionStore::Mode::ReadOnly));
  // A store that came back writable is used as it is. Only a read-only one is examined for the
  // retention schema, and opened again as writable when it lacks it.
  if (store.mode == SessionStore::Mode::Writable) return store;
  const auto complete = is_complete(store);
  if (!complete) return fail(database_open_failed_js_error(path, complete.error().text()));
  if (*complete) return store;
  return open_session_store(path, SessionStore::Mode::Writable);
}

// Whether another change follows a full page. Its batch was fetched one longer so as to tell, unless it already had
// the largest size: then a drain of its own fetches that one change, instead of a whole second batch.
CodedResult<bool> more_follow(const SessionStore& store, Changes& drain, const ChangeQuery& query) {
  // With a limit of 10 the batch was asked for 11, so this draws the eleventh change. That moves
  // the drain on, which is why the caller notes its position beforehand.
  if (query.limit < MAX_CHANGE_BATCH) return TRY(drain.next_change()).has_value();
  auto probe = TRY(changes_since(builtin_sources(), store, drain.position(),
                                 {.kinds = query.kinds, .session = query.session, .limit = 1}));
  const auto change = TRY(probe.next_change());
  // The probe is a drain of its own and may see changes newer than this drain's head. With the
  // head at revision 50, a change at 53 does not count as following.
  return change && change->revision <= drain.head().revision;
}

CodedResult<WireChangePage> read_change_page(const SessionStore& store, Watermark start, const ChangeQuery& query) {
  ChangeQuery one_longer = query;
  // The extra change is never put on the page: the loop stops at `query.limit`, and the surplus
  // only tells `more_follow` whether to go on.
  ++one_longer.limit;
  auto drain = TRY(changes_since(builtin_sources(), store, start, std::move(one_longer)));

  WireChangePage page{.consumer = query.consumer};
  while (page.changes.size() < query.limit) {
    auto change = TRY(drain.next_change());
    if (!change) break;
    page.changes.push_back(to_wire(std::move(*change)));
  }
  // Must be read before `more_follow`, which may draw a change that is not on this page. A
  // position taken afterwards would make the next page skip that change.
  const Watermark page_end = drain.position();
  // A short page means that the drain ran out, so nothing more is asked of it.
  page.done = page.changes.size() < query.limit || !TRY(more_follow(store, drain, query));
  // A finished drain answers the head, not its last change, so that the next call starts beyond
  // revisions that the kinds or session filter left out.
  page.position = to_wire(page.done ? drain.head() : page_end);
  page.head = to_wire(drain.head());
  return page;
}

}  // namespace

CodedResult<std::string> changes_call(std::string_view arguments_json) {
  const auto arguments = TRY(read_arguments<ChangesArgs>("changes", arguments_json));
  if (arguments.consumer) TRY(check_identifier_argument(*arguments.consumer, "consumer"));
  const auto start = TRY(start_of(arguments));
  // `start_of` falls back to the consumer's cursor only when a consumer is named, so this refuses
  // a `from` that asked for it outright.
  if (start == Watermark::CONSUMER && !arguments.consumer) {
    return invalid_argument("from 'consumer' needs consumer to name the cursor");
  }
  const auto query = TRY(query_of(arguments));

  const std::string path = TRY(database_path(arguments.db_path));
  // The arguments have been checked by now, so bad ones fail even without a database. Answering
  // here keeps a read from creating one.
  if (!path_exists(path)) return json::to_text(WireChangePage{.consumer = arguments.consumer});
  const auto store = TRY(open_feed_store(path));
  return json::to_text(TRY(read_change_page(store, start, query)));
}

CodedResult<std::string> commit_changes_call(std::string_view arguments_json) {
  const auto arguments = TRY(read_arguments<CommitArgs>("commit_changes", arguments_json));
  TRY(check_identifier_argument(arguments.consumer, "consumer"));
  const auto position = TRY(parse_wire_watermark(arguments.position, "position"));
  // Tested on the parsed number, so `0` and `0000` are refused alike.
  if (position.epoch == 0) return invalid_argument("position must be a watermark a page of this store returned");
  auto kinds = TRY(parse_change_kinds(arguments.kinds));

  const std::string path = TRY(database_path(arguments.db_path));
  // Refused instead of answered as empty, as `changes_call` does: there is no store that the
  // position could belong to, and opening as writable is not attempted.
  if (!path_exists(path)) {
    return refuse(NativeErrorCode::WatermarkAheadOfStore, "no database at {}: the position names no store", path);
  }
  const auto store = TRY(open_session_store(path, SessionStore::Mode::Writable));
  // No change is drawn between opening the drain at the caller's position and committing it, so
  // the commit starts from what the caller has handled. The answer gives the cursor that `commit`
  // returned, not the one requested.
  const auto drain = TRY(changes_since(builtin_sources(), store, position, {std::move(kinds), arguments.consumer}));
  const auto cursor = TRY(drain.commit());
  return json::ObjectWriter().add("consumer", arguments.consumer).add("cursor", to_wire(cursor)).text();
}

}  // namespace zarvick::binding
