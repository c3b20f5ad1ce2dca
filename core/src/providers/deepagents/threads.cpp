/*
 * Reads threads out of the SQLite tables `checkpoints` and `writes`. A read starts at the thread's
 * latest checkpoint, whose lengths and encoding are checked before its metadata is parsed. Title,
 * directory and branch come from the metadata, while times may also come from the thread's id or a
 * checkpoint's blob. Messages are loaded only on request: those in the checkpoint seed a fold, to
 * which the rows of `writes` are applied in order.
 */
#include "providers/deepagents/threads.h"

#include "base/cancellation.h"
#include "base/number.h"
#include "base/time.h"
#include "providers/deepagents/decode.h"
#include "sql/probe.h"

namespace zarvick::deepagents {
namespace {

constexpr size_t MAX_THREAD_ID_BYTES = 512;
constexpr uint64_t MAX_METADATA_BYTES = 65'536;
constexpr size_t MAX_WRITES = 100'000;
// 64 << 20 is 67,108,864 bytes. It bounds the checkpoint's blob and the blobs of its writes taken
// together.
constexpr uint64_t MAX_THREAD_BYTES = 64 << 20;
constexpr size_t MAX_TITLE_BYTES = 4096;
constexpr size_t MAX_DIRECTORY_BYTES = 4096;
constexpr size_t MAX_BRANCH_BYTES = 1024;

// An id over the limit comes back as NULL, so the caller can fail on it without receiving its
// text.
constexpr std::string_view THREADS = R"(
  SELECT DISTINCT iif(length(thread_id) <= 512, thread_id, NULL) FROM checkpoints
  WHERE checkpoint_ns = '' ORDER BY thread_id LIMIT ?1)";

// The braces take the comparison with the latest checkpoint.
constexpr std::string_view MESSAGE_WRITES = R"(
  SELECT rowid, type, length(value) FROM writes
  WHERE thread_id = ?1 AND checkpoint_ns = '' AND channel = 'messages' AND checkpoint_id {} ?2
  ORDER BY checkpoint_id, task_id, idx LIMIT ?3)";

/// Selects from a thread's first or latest checkpoint.
struct CheckpointRow {
  sql::Connection& database;
  std::string_view thread;
  bool is_latest;

  // `columns` goes into the statement as text, so callers pass literals only; the thread's id is
  // bound. First and latest mean the smallest and greatest `checkpoint_id`, which relies on ids
  // that sort in the order of their creation.
  template <class T>
  Result<T> select(std::string_view columns) const {
    return database.one<T>(fmt::format("SELECT {} FROM checkpoints WHERE thread_id = ?1 AND checkpoint_ns = '' "
                                       "ORDER BY checkpoint_id {} LIMIT 1",
                                       columns, is_latest ? "DESC" : "ASC"),
                           thread);
  }
};

// Keeps the row's selector so that the blob can be fetched later, if at all. The selector refers
// to the connection and to the thread's text without owning them, so both must outlive it.
struct LatestCheckpoint {
  CheckpointRow row;
  std::string id;
  json::Value metadata;
};

// `bytes` must be the length measured for this same row: it is compared first, so that oversized
// metadata is not loaded.
Result<json::Value> read_metadata(const CheckpointRow& row, uint64_t bytes) {
  if (bytes > MAX_METADATA_BYTES) return fail("DeepAgents metadata exceeds limit");
  const auto blob = TRY(row.select<sql::Blob>("metadata"));
  auto metadata = TRY(with_context(json::parse(blob.bytes), "malformed DeepAgents checkpoint metadata"));
  if (!metadata.is_object()) return fail("DeepAgents metadata must be an object");
  return metadata;
}

/// Fails unless the checkpoint's blob may be read.
Result<LatestCheckpoint> latest_checkpoint_meta(sql::Connection& database, std::string_view thread) {
  using Text = std::optional<std::string>;
  const CheckpointRow row{database, thread, true};
  // NULL stands for a text that is too long. The lengths let the checks below refuse a blob before
  // it is fetched.
  const auto [id, type, bytes, metadata_bytes] = TRY(row.select<std::tuple<Text, Text, uint64_t, uint64_t>>(
      "iif(length(checkpoint_id) <= 256, checkpoint_id, NULL), iif(length(type) <= 64, type, NULL), "
      "length(checkpoint), length(metadata)"));
  if (!id) return fail("DeepAgents checkpoint ID exceeds limit");
  if (!type) return fail("DeepAgents checkpoint encoding exceeds limit");
  if (type != "msgpack") return fail("unsupported DeepAgents checkpoint encoding {}", *type);
  if (bytes > MAX_BLOB_BYTES) return fail("DeepAgents checkpoint blob exceeds limit");
  auto metadata = TRY(read_metadata(row, metadata_bytes));
  return LatestCheckpoint{row, *id, std::move(metadata)};
}

// An empty optional is not greater than 0, so an unparsable time and one at or before 1970 both
// give none, and the callers fall back to the blob.
std::optional<int64_t> metadata_time(const json::Value& metadata) {
  const auto updated = parse_rfc3339_ms(metadata["updated_at"].string().value_or(""));
  return updated > 0 ? updated : std::nullopt;
}

// Loads the whole blob, so the caller must have checked its length.
Result<int64_t> blob_time(const CheckpointRow& row) {
  return checkpoint_ts(TRY(row.select<sql::Blob>("checkpoint")).bytes);
}

Result<int64_t> time_of(const LatestCheckpoint& latest) {
  if (const auto updated = metadata_time(latest.metadata)) return *updated;
  return blob_time(latest.row);
}

/// The time in an id that has the shape of a version-7 UUID, whatever its later digits are.
std::optional<int64_t> time_in_id(std::string_view id) {
  // The size is tested first, which keeps the indexes in range. Position 14 holds the version
  // digit.
  if (id.size() != 36 || id[14] != '7' || id[8] != '-' || id[13] != '-' || id[18] != '-' || id[23] != '-') {
    return std::nullopt;
  }
  const auto high = parse_integer<int64_t>(id.substr(0, 8), 16);
  const auto low = parse_integer<int64_t>(id.substr(9, 4), 16);
  if (!high || !low) return std::nullopt;
  // The first 12 hex digits are a 48-bit count of milliseconds, of which `high` has the upper 32
  // bits and `low` the lower 16. For "018f0000-0001-7..." that is 26,148,864 * 65,536 + 1 =
  // 1,713,691,951,105.
  return *high * 65'536 + *low;
}

// Tries the cheapest source first: the thread's id, then the first checkpoint's metadata, then its
// blob. The blob's length matters only in the last case, so an oversized blob is no failure when
// the metadata has a time.
Result<int64_t> read_start(sql::Connection& database, std::string_view thread) {
  if (const auto created = time_in_id(thread); created > 0) return *created;
  const CheckpointRow first{database, thread, false};
  const auto [bytes, metadata_bytes] =
      TRY(first.select<std::tuple<uint64_t, uint64_t>>("length(checkpoint), length(metadata)"));
  if (const auto updated = metadata_time(TRY(read_metadata(first, metadata_bytes)))) return *updated;
  if (bytes > MAX_BLOB_BYTES) return fail("DeepAgents first checkpoint blob exceeds limit");
  return blob_time(first);
}

// `total_bytes` starts at the size of the checkpoint's blob, so that the limit covers all that the
// thread loads here.
Result<void> apply_writes(sql::Connection& database, sql::Statement writes, uint64_t total_bytes, MessageFold& fold) {
  for (size_t count = 0; TRY(writes.next()); ++count) {
    TRY(check_sweep_cancelled());
    // The query asks for one row more than allowed: exactly 100,000 writes pass, and the next row
    // fails the read instead of silently dropping messages.
    if (count == MAX_WRITES) return fail("DeepAgents write count exceeds limit");
    const auto [row_id, type, bytes] = TRY(writes.read<int64_t, std::string_view, uint64_t>());
    if (bytes > MAX_BLOB_BYTES) return fail("DeepAgents write blob exceeds limit");
    total_bytes += bytes;
    if (total_bytes > MAX_THREAD_BYTES) return fail("DeepAgents thread capture exceeds 64 MiB");
    // The outer query yields only the length, so the value is fetched after both size checks, one
    // write at a time.
    const auto value = TRY(database.one<sql::Blob>("SELECT value FROM writes WHERE rowid = ?1", row_id));
    if (type != "msgpack") return fail("unsupported DeepAgents write encoding {}", type);
    TRY(fold.apply_write(TRY(decode_write(value.bytes))));
  }
  return {};
}

/// A checkpoint that holds its messages lacks only the writes pending on it; any other lacks all there have been.
Result<std::vector<Message>> read_messages(const LatestCheckpoint& latest) {
  const auto& row = latest.row;
  const auto blob = TRY(row.select<sql::Blob>("checkpoint"));
  auto own = TRY(checkpoint_messages(blob.bytes));
  // What counts is whether the list is there, not whether it has entries: an empty list still
  // takes "=", and only an absent one replays the earlier writes.
  const auto query = fmt::format(MESSAGE_WRITES, own ? "=" : "<=");
  auto fold = TRY(MessageFold::start(std::move(own).value_or(std::vector<Message>())));
  auto writes = TRY(row.database.query(query, row.thread, latest.id, MAX_WRITES + 1));
  TRY(apply_writes(row.database, std::move(writes), blob.bytes.size(), fold));
  return std::move(fold).finish();
}

Result<std::optional<std::string>> read_given_name(sql::Connection& database, std::string_view thread) {
  if (!TRY(sql::table_exists(database, "dcode_thread_names"))) return std::nullopt;
  const auto name = TRY(database.find<std::optional<std::string>>(
      "SELECT iif(length(name) <= 4096, name, NULL) FROM dcode_thread_names WHERE thread_id = ?1", thread));
  // The outer optional is empty without a row, the inner one for a NULL or overlong name. Both
  // become none.
  return name.value_or(std::nullopt);
}

// Text over the limit is dropped whole rather than cut, and the read goes on without it.
std::optional<std::string> text_within(const json::Value& value, size_t max_bytes) {
  const auto text = value.string();
  return text && text->size() <= max_bytes ? owned(text) : std::nullopt;
}

}  // namespace

Result<std::vector<std::string>> list_threads(sql::Connection& database) {
  std::vector<std::string> threads;
  // One row beyond the limit is requested, so that the check after the loop can tell a full list
  // from one that overflows.
  auto rows = TRY(database.query(THREADS, kit::MAX_DATABASE_SESSIONS + 1));
  while (TRY(rows.next())) {
    TRY(check_sweep_cancelled());
    const auto thread = TRY(rows.read<TextView>());
    if (!thread) return fail("DeepAgents thread ID exceeds limit");
    threads.emplace_back(*thread);
  }
  if (threads.size() > kit::MAX_DATABASE_SESSIONS) return fail("DeepAgents thread count exceeds limit");
  return threads;
}

Result<int64_t> read_latest_activity(sql::Connection& database, std::string_view thread) {
  return time_of(TRY(latest_checkpoint_meta(database, thread)));
}

Result<Session> read_thread(const kit::Database& database, std::string_view thread, Depth depth) {
  if (thread.empty() || thread.size() > MAX_THREAD_ID_BYTES) return fail("invalid DeepAgents thread ID");
  const auto latest = TRY(latest_checkpoint_meta(database.connection, thread));
  const auto& metadata = latest.metadata;
  Session session{.native_id = std::string(thread), .id = kit::encode_session_id(database.label, thread)};
  session.checkpoint_id = latest.id;
  session.started = TRY(read_start(database.connection, thread));
  session.latest = TRY(time_of(latest));
  if (depth == Depth::WithMessages) session.messages = TRY(read_messages(latest));
  // The name from the table goes before the one in the metadata.
  session.title = first_present(TRY(read_given_name(database.connection, thread)),
                                text_within(metadata["thread_name"], MAX_TITLE_BYTES));
  session.cwd = text_within(metadata["cwd"], MAX_DIRECTORY_BYTES);
  session.git_branch = text_within(metadata["git_branch"], MAX_BRANCH_BYTES);
  return session;
}

}  // namespace zarvick::deepagents
