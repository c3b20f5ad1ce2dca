#include "export/selection.h"

#include <algorithm>

#include "json/record.h"

namespace zarvick {
namespace {

constexpr size_t MAX_SELECTION_BYTES = 65'536;

bool is_change_kind(std::string_view name) { return contains(CHANGE_KIND_NAMES, name); }

}  // namespace

Result<ExportFilter> ExportFilter::of(const ExportSelection& selection) {
  if (!selection.all_sources && selection.sources.empty() && selection.sessions.empty()) {
    return fail("explicit export source/session selection required");
  }
  if (selection.kinds.empty() || !std::ranges::all_of(selection.kinds, is_change_kind)) {
    return fail("unsupported or empty export evidence selection");
  }
  if (json::to_text(selection).size() > MAX_SELECTION_BYTES) return fail("export selection too large");

  ExportFilter filter;
  filter.all_sources_ = selection.all_sources;
  filter.sources_.insert(selection.sources.begin(), selection.sources.end());
  filter.sessions_.insert(selection.sessions.begin(), selection.sessions.end());
  filter.excluded_sessions_.insert(selection.excluded_sessions.begin(), selection.excluded_sessions.end());
  for (const auto& name : selection.kinds) filter.kinds_.insert(*parse_name<ChangeKind>(name));
  return filter;
}

bool ExportFilter::selects(std::string_view source, TextView session_id) const {
  const bool named = session_id && sessions_.contains(SessionKey(source, *session_id));
  return (all_sources_ || sources_.contains(source) || named) && !excludes(source, session_id);
}

bool ExportFilter::excludes(std::string_view source, TextView session_id) const {
  return session_id && excluded_sessions_.contains(SessionKey(source, *session_id));
}

}  // namespace zarvick
