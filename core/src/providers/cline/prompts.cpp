/*
 * Keeps prompt history rows with the session that now holds the prompt. Writing a prompt also
 * stores a marker with the digest of its text, and reconciling reads those markers back from the
 * sessions of the same source. Rows outside the kept set are collected first, then matched to
 * markers by time and digest, and at last kept, moved to another session or left to the shared
 * cleanup. Only markers already in the store can support a row, so they must be written before
 * history is reconciled.
 */
#include "providers/cline/prompts.h"

#include <map>
#include <vector>

#include "base/cancellation.h"
#include "base/hash.h"
#include "json/parse.h"
#include "json/write.h"

namespace zarvick::cline {
namespace {

/// A prompt's time and the digest of its text.
using PromptKey = std::pair<int64_t, std::string>;

// Carries two keys because the two comparisons differ: `history_key` is built from the stored hash
// and matches the kept set, while `key` is built from a digest of the text and matches the
// markers.
struct StalePrompt {
  int64_t id;
  std::string history_key;
  PromptKey key;
};

// The comparison `session_id != ?2` is 0 for this session and 1 for others, so its own markers
// come first and the rest follow by id. A compact payload with one SHA-256 digest takes 82 bytes,
// so the limit of 128 passes it and leaves out larger ones before they are parsed.
constexpr std::string_view SUPPORT_MARKERS = R"(
  SELECT session_id, ts_ms, payload_json FROM session_markers
  WHERE source = ?1 AND kind = 'prompt_support' AND message_id IS NOT NULL AND octet_length(payload_json) <= 128
    AND ts_ms IN (SELECT value FROM json_each(?3))
  ORDER BY session_id != ?2, session_id)";

Result<void> keep_remote_backed(sql::Connection& store, SessionKey session, RowKeys& kept) {
  const auto query = fmt::format("SELECT h.timestamp_ms, h.prompt_hash FROM {}", kit::REMOTE_BACKED_HISTORY);
  auto rows = TRY(store.query(query, session.source, session.session_id));
  while (TRY(rows.next())) {
    const auto [time_ms, hash] = TRY(rows.read<int64_t, TextView>());
    // A null hash becomes an empty string here and in `stale_prompts`, so that both build the same
    // key for the same row.
    kept.insert(kit::history_key(time_ms, hash.value_or("")));
  }
  return {};
}

Result<std::vector<StalePrompt>> stale_prompts(sql::Connection& store, SessionKey session, const RowKeys& kept) {
  std::vector<StalePrompt> stale;
  auto rows =
      TRY(store.query("SELECT id, timestamp_ms, prompt, prompt_hash FROM history WHERE source = ?1 AND session_id = ?2",
                      session.source, session.session_id));
  while (TRY(rows.next())) {
    const auto [id, time_ms, prompt, hash] = TRY(rows.read<int64_t, int64_t, std::string_view, TextView>());
    auto key = kit::history_key(time_ms, hash.value_or(""));
    // The text is hashed only for rows that are not kept, as the digest serves only to find a
    // marker.
    if (!kept.contains(key)) stale.push_back({id, std::move(key), {time_ms, sha256_hex(prompt)}});
  }
  return stale;
}

/// The session that has the best claim to each prompt of these times.
Result<std::map<PromptKey, std::string>> find_supporters(sql::Connection& store, SessionKey session,
                                                         const std::vector<StalePrompt>& prompts) {
  std::map<PromptKey, std::string> supporters;
  // Without stale rows there is nothing to look up, and the marker query is not run.
  if (prompts.empty()) return supporters;
  json::Array times;
  for (const auto& prompt : prompts) times.emplace_back(prompt.key.first);
  auto rows = TRY(store.query(SUPPORT_MARKERS, session.source, session.session_id, json::to_text(times)));
  while (TRY(rows.next())) {
    TRY(check_sweep_cancelled());
    const auto [session_id, time_ms, text] = TRY(rows.read<std::string_view, int64_t, std::string_view>());
    const auto payload = json::parse_or_absent(text);
    if (const auto digest = payload["text_sha256"].string()) {
      // The first marker for a key wins. With the order of the query that is this session if it
      // has one, otherwise the session with the lowest id.
      supporters.try_emplace(PromptKey(time_ms, *digest), session_id);
    }
  }
  return supporters;
}

}  // namespace

void add_supported_prompt(kit::SessionRows& rows, std::string_view message_id, int64_t time_ms,
                          std::string_view prompt) {
  rows.add_marker({.marker_uid = fmt::format("{}:prompt_support", message_id),
                   .ts_ms = time_ms,
                   .message_id = message_id,
                   .kind = "prompt_support",
                   .subkind = "projected_text_sha256"},
                  json::Object{{"text_sha256", sha256_hex(prompt)}});
  rows.add_prompt(prompt, time_ms, std::nullopt);
}

Result<void> reconcile_history(sql::Connection& store, SessionKey session, const RowKeys& kept) {
  // A copy, because rows backed by remote evidence and rows supported by this session are added to
  // what the caller keeps.
  RowKeys staying = kept;
  TRY(keep_remote_backed(store, session, staying));
  const auto stale = TRY(stale_prompts(store, session, staying));
  const auto supporters = TRY(find_supporters(store, session, stale));
  for (const auto& prompt : stale) {
    const auto supporter = supporters.find(prompt.key);
    // A row without a marker stays out of `staying`, which leaves its fate to the last call.
    if (supporter == supporters.end()) continue;
    if (supporter->second == session.session_id) {
      staying.insert(prompt.history_key);
    } else {
      // The row keeps its id and changes its owner before the final cleanup runs for this session.
      // Its project is cleared because it described the session that the row leaves.
      TRY(store.execute("UPDATE history SET session_id = ?2, project = NULL WHERE id = ?1", prompt.id,
                        supporter->second));
    }
  }
  return kit::reconcile_history_rows(store, session, staying);
}

}  // namespace zarvick::cline
