/*
 * Picks a session's title from its records. The records and the titles in their metadata are
 * flattened once into one list, which is then searched for each kind of title in turn. A less
 * preferred kind is looked at only when the kinds before it gave nothing, however recent its
 * entries are.
 */
#include "providers/codebuddy/title.h"

#include <cstdint>
#include <vector>

#include "base/text.h"

namespace zarvick::codebuddy {
namespace {

using Entries = std::vector<const json::Value*>;

struct TitleKind {
  std::string_view type;
  std::string_view member;
  bool is_generated;
};

// The placeholder test applies to the generated kinds only, so a custom title that reads
// "/compact" is kept.
constexpr TitleKind KINDS_BY_PREFERENCE[] = {
    {"custom-title", "customTitle", false},
    {"ai-title", "aiTitle", true},
    {"topic", "topic", true},
};

/// Each record, and after it the title entries that its metadata carries.
Entries title_entries(Records records) {
  // The entries point into the caller's records, which have to outlive the list.
  Entries entries;
  for (const auto& record : records) {
    entries.push_back(&record);
    for (const auto& [key, carried] : record["meta"].members()) {
      if (!key.ends_with("/sessionTitle")) continue;
      for (const auto& entry : carried.items()) entries.push_back(&entry);
    }
  }
  return entries;
}

bool is_placeholder(std::string_view title) {
  return title == "(No content)" || title == "/compact" ||
         (title.starts_with("<image_local_path>") && title.ends_with("</image_local_path>"));
}

TextView latest_title(const Entries& entries, const TitleKind& kind) {
  TextView latest;
  int64_t latest_time = INT64_MIN;
  for (const auto* entry : entries) {
    if ((*entry)["type"].string() != kind.type) continue;
    const auto title = trimmed_non_empty((*entry)[kind.member].string());
    const int64_t time = (*entry)["timestamp"].integer().value_or(0);
    // An entry without a timestamp counts as time 0. Equal times let the later entry win: times 5,
    // 3, 5 give the third.
    if (!title || (kind.is_generated && is_placeholder(*title)) || time < latest_time) continue;
    latest = title;
    latest_time = time;
  }
  return latest;
}

}  // namespace

std::optional<std::string> session_title(Records records) {
  const auto entries = title_entries(records);
  for (const auto& kind : KINDS_BY_PREFERENCE) {
    if (const auto title = latest_title(entries, kind)) return owned(title);
  }
  return std::nullopt;
}

}  // namespace zarvick::codebuddy
