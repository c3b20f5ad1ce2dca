#include "providers/codex/thread_names.h"

#include "base/file.h"
#include "ingest/content_text.h"
#include "ingest/session_rows.h"
#include "ingest/sync_state.h"
#include "json/parse.h"
#include "providers/codex/descriptor.h"
#include "sql/transaction.h"

namespace zarvick::codex {
namespace {

/// The stamp at which all names were last applied.
constexpr std::string_view STAMP_SECTION = "codex_session_index";

Result<bool> touched_codex_sessions_lack_title(sql::Connection& store, const SessionIds& sessions) {
  for (const std::string& id : sessions) {
    if (TRY(store.has_row("SELECT 1 FROM sessions WHERE source = 'codex' AND session_id = ? AND title IS NULL", id))) {
      return true;
    }
  }
  return false;
}

Result<uint64_t> write_titles(sql::Connection& store, const TextsBySession& names) {
  uint64_t changed = 0;
  auto transaction = TRY(sql::Transaction::immediate(store));
  for (const auto& [id, name] : names) changed += TRY(update_session_title(store, {SOURCE, id}, name));
  TRY(transaction.commit());
  return changed;
}

}  // namespace

Result<TextsBySession> read_codex_session_index(std::string_view path) {
  const std::string text = TRY(read_file(path));
  TextsBySession names;
  for (const std::string_view line : split_lines(text)) {
    const json::Value entry = json::parse_or_absent(line);
    const auto id = owned(non_empty(entry["id"].string()));
    auto name = non_empty_owned_text(entry["thread_name"].string());
    if (id && name) names[*id] = std::move(*name);
  }
  return names;
}

Result<uint64_t> apply_codex_thread_names(SweepContext& context, std::string_view index_path,
                                          const SessionIds& touched) {
  const auto status = stat_path(index_path);
  if (!status) return 0;
  const std::string stamp = file_source_stamp(*status);
  const bool is_unchanged = context.state[STAMP_SECTION].string() == stamp;
  if (is_unchanged && !TRY(touched_codex_sessions_lack_title(context.store, touched))) return 0;

  TextsBySession names = TRY(read_codex_session_index(index_path));
  if (is_unchanged) std::erase_if(names, [&](const auto& name) { return !touched.contains(name.first); });
  const uint64_t changed = TRY(write_titles(context.store, names));
  context.state.set(STAMP_SECTION, stamp);
  return changed;
}

}  // namespace zarvick::codex
