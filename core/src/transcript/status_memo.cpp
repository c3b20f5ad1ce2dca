#include "transcript/status_memo.h"

namespace zarvick {

struct StatusMemo {
  /// Looks a path up without copying it.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
  };

  template <class Value>
  using ByPath = std::unordered_map<std::string, Value, PathHash, std::equal_to<>>;

  ByPath<ResolvedTranscript> found;
  ByPath<std::shared_ptr<const DirectoryListing>> listings;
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
  if (const auto known = installed_memo->found.find(path); known != installed_memo->found.end()) return known->second;
  auto resolved = TRY(resolve_transcript_path(path));
  installed_memo->found.emplace(path, resolved);
  return resolved;
}

Result<TranscriptStat> recall_transcript_stat(std::string_view path) {
  return stat_resolved_transcript(TRY(recall_transcript_path(path)));
}

Result<std::shared_ptr<const DirectoryListing>> recall_directory_listing(std::string_view directory) {
  if (installed_memo) {
    const auto known = installed_memo->listings.find(directory);
    if (known != installed_memo->listings.end()) return known->second;
  }
  const auto status = stat_path(directory);
  if (!status || !status->is_directory()) return nullptr;
  auto listing = std::make_shared<const DirectoryListing>(*status, TRY(list_directory(directory)));
  if (installed_memo) installed_memo->listings.emplace(directory, listing);
  return listing;
}

void visit_recalled_statuses(const std::function<void(std::string_view path, const FileStat& status)>& visit) {
  if (!installed_memo) return;
  for (const auto& [path, resolved] : installed_memo->found) visit(path, resolved.status);
}

}  // namespace zarvick
