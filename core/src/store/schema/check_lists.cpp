#include <array>
#include <string_view>

#include "store/schema/ledger.h"
#include "store/schema/migrations.h"
#include "store/schema/names.h"

namespace zarvick {
namespace {

struct CheckText {
  std::string_view as_list;
  std::string_view as_comparisons;
};

// The constraints of the evidence tables in the words that older stores hold them in, and as the tables are now
// created. Both accept the same values, and neither changes how a row is laid out in the file.
constexpr std::array<CheckText, 3> CHECK_TEXTS = {{
    {"CHECK(role IN ('user', 'assistant', 'tool_result'))",
     "CHECK(role = 'user' OR role = 'assistant' OR role = 'tool_result')"},
    {"CHECK(kind IN ('text', 'thinking', 'tool_use', 'tool_result'))",
     "CHECK(kind = 'text' OR kind = 'thinking' OR kind = 'tool_use' OR kind = 'tool_result')"},
    {"CHECK(location IN ('local', 'remote', 'both'))",
     "CHECK(location = 'local' OR location = 'remote' OR location = 'both')"},
}};

constexpr std::string_view HOLDS_TEXT =
    "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 AND instr(sql, ?2) > 0";
constexpr std::string_view REWRITE_TEXT =
    "UPDATE sqlite_schema SET sql = replace(sql, ?2, ?3) WHERE type = 'table' AND name = ?1 AND instr(sql, ?2) > 0";

Result<bool> holds_check_lists(sql::Connection& store) {
  for (const auto table : EVIDENCE_LOCATION_TABLES) {
    for (const auto& check : CHECK_TEXTS) {
      if (TRY(store.has_row(HOLDS_TEXT, table, check.as_list))) return true;
    }
  }
  return false;
}

Result<void> rewrite_table_texts(sql::Connection& store) {
  for (const auto table : EVIDENCE_LOCATION_TABLES) {
    for (const auto& check : CHECK_TEXTS) TRY(store.execute(REWRITE_TEXT, table, check.as_list, check.as_comparisons));
  }
  return {};
}

// Changes the text of the tables' definitions alone, the way SQLite allows for a change that leaves the file format
// as it is: a higher schema version has every connection read the definitions again.
Result<void> rewrite_check_lists(sql::Connection& store) {
  if (!TRY(holds_check_lists(store))) return {};
  const auto version = TRY(store.one<int64_t>("PRAGMA schema_version"));
  TRY(store.execute_script("PRAGMA writable_schema = ON"));
  const auto rewritten = rewrite_table_texts(store);
  const auto bumped =
      rewritten ? store.execute_script(fmt::format("PRAGMA schema_version = {}", version + 1)) : rewritten;
  TRY(store.execute_script("PRAGMA writable_schema = RESET"));
  return bumped;
}

}  // namespace

Result<void> migrate_check_lists(sql::Connection& store) {
  return migrate_once(store, CHECK_LISTS_MIGRATION, rewrite_check_lists);
}

}  // namespace zarvick
