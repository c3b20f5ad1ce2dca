#include "providers/kilo/plugin.h"

// The first prompt for the catalog, found within a fixed budget and without loading the session.
namespace zarvick::kilo {
namespace {

constexpr size_t MAX_PROMPT_ROWS = 256;
constexpr uint64_t MAX_PROMPT_BYTES = 16 << 20;

constexpr std::string_view USER_PARTS = R"(
  SELECT iif(octet_length(m.id) <= 512, m.id, ''), json_extract(m.data, '$.summary'),
         iif(octet_length(p.data) <= ?2, p.data, ''), octet_length(p.data)
  FROM part p JOIN message m ON m.id = p.message_id
  WHERE m.session_id = ?1 AND json_extract(m.data, '$.role') = 'user'
  ORDER BY m.time_created, m.id, p.id LIMIT ?3)";

/// Adds a line as far as the catalog keeps it, and answers whether there is no room left.
bool extend_prompt(std::string& prompt, std::string_view text) {
  if (!prompt.empty()) prompt += '\n';
  prompt += first_chars(text, kit::DATABASE_PROMPT_CHARS - count_chars(prompt));
  return count_chars(prompt) == kit::DATABASE_PROMPT_CHARS;
}

/// The text of the first user message that has any and is no summary.
Result<std::string> scan_for_prompt(sql::Statement rows) {
  std::string prompt;
  std::string current_message;
  uint64_t total_bytes = 0;
  for (size_t count = 0; TRY(rows.next()); ++count) {
    TRY(check_sweep_cancelled());
    const auto [message, summary, data, data_bytes] =
        TRY(rows.read<std::string_view, sql::Value, std::string_view, uint64_t>());
    if (!prompt.empty() && message != current_message) break;
    total_bytes += data_bytes;
    if (count == MAX_PROMPT_ROWS || total_bytes > MAX_PROMPT_BYTES) {
      return fail("Kilo shallow prompt exceeds bounded scan budget");
    }
    if (message.empty() || data_bytes > MAX_DATA_BYTES) return fail("oversized Kilo shallow prompt row");
    current_message = message;
    // SQLite reads true as 1. An ordinary message has an object here, which describes its changes.
    if (summary == sql::Value(1)) continue;
    const auto part = TRY(json::parse(data));
    if (const auto text = spoken_text(part); text && extend_prompt(prompt, *text)) break;
  }
  return prompt;
}

}  // namespace

Result<std::optional<std::string>> Plugin::read_first_prompt(sql::Connection& database,
                                                             std::string_view native_id) const {
  if (TRY(database.has_row("SELECT 1 FROM message WHERE session_id = ?1 AND octet_length(data) > ?2", native_id,
                           MAX_DATA_BYTES))) {
    return fail("oversized Kilo prompt message data");
  }
  const auto prompt =
      TRY(scan_for_prompt(TRY(database.query(USER_PARTS, native_id, MAX_DATA_BYTES, MAX_PROMPT_ROWS + 1))));
  return owned(non_empty(prompt));
}

}  // namespace zarvick::kilo
