#include "transcript/status_memo.h"

namespace zarvick {

struct StatusMemo {
  std::unordered_map<std::string, ResolvedTranscript> found;
  std::unordered_map<std::string, std::shared_ptr<const DirectoryListing>> listings;
};

namespace {

thread_local StatusMemo* installed_memo = nullptr;

}  // namespace

StatusMemoScope::StatusMemoScope() {
  if (installed_memo) return;
  memo_ = std::make_unique<StatusMemo>();
  installed_.emplace(installed_memo, memo_.get());
}

StatusMemoScope::~StatusMemoScope() = default;

Result<ResolvedTranscript> recall_transcript_path(std::string_view path) {
  if (!installed_memo) return resolve_transcript_path(path);
  std::string key(path);
  if (const auto known = installed_memo->found.find(key); known != installed_memo->found.end()) return known->second;
  auto resolved = TRY(resolve_transcript_path(path));
  installed_memo->found.emplace(std::move(key), resolved);
  return resolved;
}

Result<TranscriptStat> recall_transcript_stat(std::string_view path) {
  return stat_resolved_transcript(TRY(recall_transcript_path(path)));
}

Result<std::shared_ptr<const DirectoryListing>> recall_directory_listing(std::string_view directory) {
  std::string key(directory);
  if (installed_memo) {
    if (const auto known = installed_memo->listings.find(key); known != installed_memo->listings.end()) {
      return known->second;
    }
  }
  const auto status = stat_path(directory);
  if (!status || !status->is_directory()) return nullptr;
  auto listing = std::make_shared<const DirectoryListing>(*status, TRY(list_directory(directory)));
  if (installed_memo) installed_memo->listings.emplace(std::move(key), listing);
  return listing;
}

void visit_recalled_statuses(const std::function<void(std::string_view path, const FileStat& status)>& visit) {
  if (!installed_memo) return;
  for (const auto& [path, resolved] : installed_memo->found) visit(path, resolved.status);
}

}  // namespace zarvick
