#include "providers/openclaw/cold.h"

#include <algorithm>
#include <set>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/hash.h"
#include "base/number.h"
#include "base/path.h"
#include "base/text.h"
#include "json/parse.h"
#include "providers/kit/reading.h"
#include "providers/openclaw/format.h"
#include "transcript/zstd.h"

namespace zarvick::openclaw {
namespace {

constexpr std::string_view ARCHIVE_SUFFIX = ".jsonl.zst";
constexpr size_t DIGEST_DIGITS = 64;
constexpr size_t MAX_ARCHIVE_TEXT_BYTES = 64 << 20;

struct ArchivedEvent {
  int64_t seq;
  std::string text;
  int64_t created_at;
};

struct ArchivedRows {
  std::vector<ArchivedEvent> events;
  std::set<int64_t> active;
};

Result<std::string> cold_directory(std::string_view database) {
  const auto directory = parent_path(database);
  if (!directory) return fail("OpenClaw database has no parent");
  if (file_name(*directory) != "agent") return join_path(*directory, "cold");
  const auto agent = parent_path(*directory);
  if (!agent) return fail("OpenClaw agent directory has no parent");
  return join_path(*agent, "sessions", "cold");
}

Result<std::string> read_stored_bytes(AgentDatabase& database, std::string_view session_id,
                                      const ColdArchive& archive) {
  if (archive.is_file()) {
    const auto path = TRY(cold_archive_path(database.path, archive.name));
    // One byte beyond the declared size is enough to fail the verification.
    const uint64_t limit = saturating_cast<uint64_t>(archive.archive_bytes) + 1;
    return with_context(kit::read_rooted_file(database.roots, SOURCE, path, limit),
                        "OpenClaw cold transcript archive is missing or unreadable");
  }
  if (archive.storage != "sqlite") return LABEL.invalid_record("cold archive storage " + archive.storage);
  auto blob = TRY(database.connection.one<std::optional<sql::Blob>>(
      "SELECT archive_blob FROM session_transcript_cold_archives WHERE session_id = ?1", session_id));
  if (!blob) return LABEL.invalid_record("cold archive blob missing");
  return std::move(blob->bytes);
}

Result<std::string> unpack(std::string_view bytes, const ColdArchive& archive) {
  if (std::ssize(bytes) != archive.archive_bytes || sha256_hex(bytes) != archive.sha256) {
    return fail("OpenClaw cold transcript archive {} failed verification", archive.name);
  }
  auto text = TRY(as_invalid_record(zstd_decompress(bytes, MAX_ARCHIVE_TEXT_BYTES), "cold archive zstd"));
  if (!text) return fail("OpenClaw cold archive exceeds {} bytes", MAX_ARCHIVE_TEXT_BYTES);
  return checked_text(std::move(*text), "cold archive");
}

Result<json::Value> take_line(std::string_view& lines, std::string_view what) {
  const auto line = first_line(lines);
  lines = after_first_line(lines);
  return as_invalid_record(json::parse(line), what);
}

bool is_header_of(const json::Value& header, std::string_view session_id, const ColdArchive& archive) {
  return header["kind"] == "header" && header["version"].integer() == 1 && header["sessionId"].string() == session_id &&
         header["generation"].string() == archive.generation;
}

template <class T>
Result<T> required(std::optional<T> member, std::string_view what) {
  if (!member) return fail("{}", what);
  return *member;
}

Result<void> add_record(ArchivedRows& rows, const json::Value& record) {
  const auto& kind = record["kind"];
  const auto& row = record["row"];
  if (kind == "header") return fail("OpenClaw cold archive has a second header");
  if (kind == "active") rows.active.insert(TRY(required(row["event_seq"].integer(), "cold active event_seq")));
  if (kind != "event") return {};
  const auto seq = TRY(required(row["seq"].integer(), "cold event seq"));
  const auto text = TRY(required(row["event_json"].string(), "cold event_json"));
  const auto created_at = TRY(required(row["created_at"].integer(), "cold event created_at"));
  rows.events.push_back({seq, std::string(text), created_at});
  return {};
}

Result<ArchivedRows> parse_rows(std::string_view text, std::string_view session_id, const ColdArchive& archive) {
  auto lines = trim_end(text);
  if (!is_header_of(TRY(take_line(lines, "cold archive header")), session_id, archive)) {
    return fail("OpenClaw cold archive header does not match its session");
  }
  ArchivedRows rows;
  while (!lines.empty()) {
    TRY(check_sweep_cancelled());
    TRY(add_record(rows, TRY(take_line(lines, "cold archive record"))));
  }
  return rows;
}

bool matches_metadata(const std::vector<ArchivedEvent>& events, const ColdArchive& archive) {
  // The raw size is that of the events' texts, one a line.
  int64_t raw_bytes = std::ssize(events) - 1;
  for (const auto& event : events) raw_bytes += std::ssize(event.text);
  return !events.empty() && std::ssize(events) == archive.event_count && events.back().seq == archive.last_seq &&
         raw_bytes == archive.raw_bytes;
}

}  // namespace

Result<std::string> cold_archive_path(std::string_view database, std::string_view name) {
  const auto digest = strip_suffix(name, ARCHIVE_SUFFIX).value_or("");
  if (digest.size() != DIGEST_DIGITS || digest.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return LABEL.invalid_record("invalid cold archive name");
  }
  return join_path(TRY(cold_directory(database)), name);
}

Result<Paths> list_cold_archives(const ProviderRoots& roots, std::string_view database) {
  const auto directory = TRY(cold_directory(database));
  auto entries = TRY(unless_not_found(list_directory(directory)));
  Paths archives;
  if (!entries) return archives;
  TRY(kit::ensure_rooted(roots, SOURCE, directory));
  for (auto& entry : *entries) {
    if (entry.name.ends_with(ARCHIVE_SUFFIX)) archives.push_back(std::move(entry.path));
  }
  return archives;
}

Result<Events> read_cold_archive(AgentDatabase& database, std::string_view session_id, const ColdArchive& archive) {
  const auto text = TRY(unpack(TRY(read_stored_bytes(database, session_id, archive)), archive));
  auto rows = TRY(parse_rows(text, session_id, archive));
  if (!matches_metadata(rows.events, archive)) {
    return fail("OpenClaw cold archive metadata does not match its contents");
  }
  std::ranges::stable_sort(rows.events, {}, &ArchivedEvent::seq);
  Events events;
  for (const auto& row : rows.events) {
    TRY(append_event(events, session_id, {row.seq, row.created_at, rows.active.contains(row.seq)}, row.text));
  }
  return events;
}

}  // namespace zarvick::openclaw
