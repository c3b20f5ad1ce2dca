/*
 * Finds the legacy transcript files of a directory and turns each into a Session. Files are picked
 * by name, and a stamp marks the state of a file together with its index entry. read_header_id
 * needs only the first line, while read_legacy_transcript reads all of the file, joins the details
 * of the index entry to the header's id and makes the records into events. A full read that goes
 * over the limit of bytes or records is an error, not a shortened session.
 */
#include "providers/openclaw/legacy.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/hash.h"
#include "base/path.h"
#include "base/text.h"
#include "json/parse.h"
#include "json/write.h"
#include "providers/kit/reading.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/format.h"
#include "providers/openclaw/keys.h"
#include "providers/openclaw/tree.h"

namespace zarvick::openclaw {
namespace {

constexpr uint64_t MAX_TRANSCRIPT_BYTES = 512 << 20;
constexpr size_t MAX_TRANSCRIPTS = 100'000;
constexpr size_t ENTRY_DIGEST_DIGITS = 16;

/// A UUID of the versions 1 to 5.
bool is_checkpoint_id(std::string_view text) {
  constexpr std::string_view SHAPE = "xxxxxxxx-xxxx-Vxxx-Nxxx-xxxxxxxxxxxx";
  // The lengths are compared too, so a longer or shorter text fails. V stands for the version
  // digit and N for the variant digit; the hyphens must match as they are.
  return std::ranges::equal(text, SHAPE, [](char c, char wanted) {
    if (wanted == 'V') return c >= '1' && c <= '5';
    if (wanted == 'N') return std::string_view("89abAB").contains(c);
    return wanted == 'x' ? is_ascii_hex_digit(c) : c == wanted;
  });
}

Result<std::string> read_bounded(const ProviderRoots& roots, std::string_view path) {
  // No bytes means that the file is over the limit.
  if (auto bytes = TRY(kit::read_bounded_file(roots, SOURCE, path, MAX_TRANSCRIPT_BYTES))) return std::move(*bytes);
  return fail("OpenClaw transcript {} exceeds {} bytes", utf8_lossy(path), MAX_TRANSCRIPT_BYTES);
}

Session described_by(const LegacyIndexEntry& entry) {
  const auto delivery_account = trimmed_non_empty(entry.fields["deliveryContext"]["accountId"].string());
  // An empty optional compares below 0, so both a missing and a negative end leave the session
  // without one.
  const auto ended = entry.fields["endedAt"].integer();
  // For a transcript that the index does not name, the entry is blank and the optional members
  // stay empty. The channel comes from the key, while the window's channel comes from the entry,
  // with "provider" as the fallback.
  return {.session_key = entry.session_key,
          .channel = key_channel(entry.session_key),
          .window_channel = owned(first_present(entry.text("channel"), entry.text("provider"))),
          .account_id = owned(first_present(delivery_account, entry.text("lastAccountId"))),
          .chat_type = owned(entry.text("chatType")),
          .parent_session_key = owned(entry.text("parentSessionKey")),
          .spawned_by = owned(entry.text("spawnedBy")),
          .harness = owned(entry.text("agentHarnessId")),
          .model_provider = owned(entry.text("modelProvider")),
          .model = owned(entry.text("model")),
          .status = owned(entry.text("status")),
          .title = owned(entry.title()),
          .ended = ended >= 0 ? ended : std::nullopt,
          .legacy = true};
}

/// There is at least one record.
Result<void> set_events(Session& session, json::Array records) {
  // Must come before the loop, which moves the records out one by one.
  const auto active = active_branch(records);
  kit::TimeSpan activity;
  for (size_t position = 0; position < records.size(); ++position) {
    const int64_t time_ms = TRY(entry_timestamp_ms(records[position]));
    activity.include(time_ms);
    // The position serves as the sequence number, so the header is 0. Three records get 0, 1 and
    // 2, which makes the event count 3 and the last number 2.
    session.events.push_back({static_cast<int64_t>(position), time_ms, active[position], std::move(records[position])});
  }
  // These reads rely on at least one record, which parse_transcript_records ensures by failing
  // without a header.
  session.started = *activity.first;
  session.latest = *activity.last;
  session.event_count = std::ssize(session.events);
  session.last_seq = session.events.back().seq;
  return {};
}

}  // namespace

bool is_transcript_name(std::string_view name) {
  const auto stem = non_empty(strip_suffix(name, ".jsonl"));
  if (!stem || stem->ends_with(".trajectory")) return false;
  const auto checkpoint = split_once(*stem, ".checkpoint.");
  // A checkpoint copy needs both a name before ".checkpoint." and a UUID after it. So
  // "a.checkpoint.notes.jsonl" is still a transcript.
  return !checkpoint || checkpoint->first.empty() || !is_checkpoint_id(checkpoint->second);
}

Result<Paths> list_session_transcripts(const ProviderRoots& roots, std::string_view session_dir) {
  TRY(kit::ensure_rooted(roots, SOURCE, session_dir));
  Paths transcripts;
  for (auto& entry : TRY(list_directory(session_dir))) {
    TRY(check_sweep_cancelled());
    if (entry.type != FileType::Regular || !is_valid_utf8(entry.name) || !is_transcript_name(entry.name)) continue;
    transcripts.push_back(std::move(entry.path));
  }
  // Exactly 100,000 transcripts pass. One more fails the whole listing, so no caller takes a
  // shortened list for a complete one.
  if (transcripts.size() <= MAX_TRANSCRIPTS) return transcripts;
  return fail("OpenClaw session directory exceeds {} transcripts", MAX_TRANSCRIPTS);
}

Result<std::string_view> transcript_directory(std::string_view path) {
  if (const auto directory = parent_path(path)) return *directory;
  return fail("OpenClaw transcript has no directory");
}

Result<ObservedFileStamp> legacy_transcript_stamp(std::string_view path, const LegacyIndexEntry& entry) {
  auto observed = TRY(stat_regular_file(path));
  // The key is hashed along with the fields, so the stamp also changes when the same fields move
  // to another key. Without an entry the hash is that of the empty text, and so gaining or losing
  // an entry changes the stamp as well.
  const auto indexed = entry.fields.is_object() ? json::to_text(json::Array{entry.session_key, entry.fields}) : "";
  observed.stamp = fmt::format("jsonl/{}/{}", observed.stamp, sha256_hex(indexed).substr(0, ENTRY_DIGEST_DIGITS));
  return observed;
}

std::optional<std::string> read_header_id(const ProviderRoots& roots, std::string_view path) {
  // A header is short, so the file is read whole only when its first window holds no line feed.
  for (const uint64_t limit : {kit::WINDOW_BYTES, MAX_TRANSCRIPT_BYTES}) {
    // A failed read counts as empty: it holds no line feed, so the next limit is tried, and after
    // the last one the id is absent.
    const auto bytes = kit::read_rooted_file(roots, SOURCE, path, limit).value_or("");
    const auto lines = split_once(bytes, "\n");
    if (!lines) continue;
    const auto header = json::parse_or_absent(lines->first);
    // Once a line has ended, the answer is final: a line that is not a header gives no id, and the
    // larger read is not tried.
    return is_session_header(header) ? owned(ok(FIELDS.required_text(header, "id"))) : std::nullopt;
  }
  return std::nullopt;
}

Result<Session> read_legacy_transcript(const ProviderRoots& roots, std::string_view path, const LegacyIndexEntry& entry,
                                       std::string stamp) {
  // Asks for one record more than is allowed, so that a file with 1,000,001 records can be told
  // from one with exactly 1,000,000.
  auto transcript = TRY(parse_transcript_records(TRY(read_bounded(roots, path)), MAX_RECORDS + 1));
  if (transcript.records.size() > MAX_RECORDS) return fail("OpenClaw transcript exceeds {} records", MAX_RECORDS);

  auto session = described_by(entry);
  session.native_id = TRY(FIELDS.required_text(transcript.records.front(), "id"));
  session.id = fmt::format("{}:{}", TRY(root_label(roots, path)), session.native_id);
  session.agent_id = TRY(check_agent_dir_name(path));
  session.partial = transcript.partial;
  session.stamp = std::move(stamp);
  // Comes last because it moves the records away, and the header's id is read from the first of
  // them above.
  TRY(set_events(session, std::move(transcript.records)));
  return session;
}

}  // namespace zarvick::openclaw
