#include "providers/kit/files/file_stamps.h"

namespace zarvick::kit {

FileStamps::FileStamps(SweepContext& context, std::string_view source, std::string_view section,
                       std::string_view version_tag)
    : context_(context),
      source_(source),
      is_kept_(!section.empty()),
      version_tag_(version_tag),
      entries_(context.state, section) {}

void FileStamps::keep_only(const Candidates& candidates) {
  RowKeys found;
  for (const auto& candidate : candidates) found.insert(candidate.locator);
  entries_.forget_unseen("", found);
}

Result<bool> FileStamps::is_unchanged(std::string_view locator, std::string_view stamp) const {
  const auto& entry = entries_[locator];
  const auto id = entry["sid"].string();
  if (!id || entry["stamp"].string() != stamp || entry["generation"].string() != version_tag_) return false;
  if (session_in_sweep_scope(context_.scope, {source_, *id})) return false;
  return context_.store.has_row("SELECT 1 FROM sessions WHERE source = ?1 AND session_id = ?2", source_, *id);
}

void FileStamps::settle(const std::string& locator, std::string_view stamp, std::string_view session_id) {
  entries_.set(locator, json::Object{{"generation", version_tag_}, {"sid", session_id}, {"stamp", stamp}});
}

void FileStamps::save() {
  if (is_kept_) entries_.save();
}

}  // namespace zarvick::kit
