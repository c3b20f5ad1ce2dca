#include "transcript/status_memo.h"

#include <memory_resource>

namespace zarvick {

struct StatusMemo {
  /// Looks a path up without copying it.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
  };

  template <class Value>
  using ByPath = std::unordered_map<std::string, Value, PathHash, std::equal_to<>>;

  /// What a path resolved to (itself, or its compressed sibling), and who asked for it.
  struct Found {
    TranscriptStatus status;
    Askers askers = 0;
  };

  /// Every file of every source has an entry, and all of them go at once with the memo, so their paths and nodes are
  /// carved from one growing buffer rather than allocated one by one.
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_map<std::pmr::string, Found, PathHash, std::equal_to<>> found{&arena};
  ByPath<std::shared_ptr<const DirectoryListing>> listings;
  ByPath<std::shared_ptr<const std::vector<std::string>>> walks;
  ByPath<std::string> canonical_paths;
};

namespace {

thread_local StatusMemo* installed_memo = nullptr;
thread_local Askers noting_asker = 0;

/// The installed memo's entry for the path, which a first look takes.
Result<const TranscriptStatus*> recall(std::string_view path) {
  auto known = installed_memo->found.find(path);
  if (known == installed_memo->found.end()) {
    known = installed_memo->found.emplace(path, StatusMemo::Found{TRY(resolve_transcript_status(path))}).first;
  }
  known->second.askers |= noting_asker;
  return &known->second.status;
}

}  // namespace

StatusMemoScope::StatusMemoScope() {
  if (installed_memo) return;
  memo_ = std::make_unique<StatusMemo>();
  installed_.emplace(installed_memo, memo_.get());
}

StatusMemoScope::~StatusMemoScope() = default;

StatusNoteScope::StatusNoteScope(size_t asker) : installed_(noting_asker, asker_bit(asker)) {}

Result<FileStat> recall_transcript_status(std::string_view path) {
  if (!installed_memo) return TRY(resolve_transcript_path(path)).status;
  return TRY(recall(path))->status;
}

Result<TranscriptStat> recall_transcript_stat(std::string_view path) {
  if (!installed_memo) return stat_transcript(path);
  return stat_resolved_transcript(resolved_transcript(path, *TRY(recall(path))));
}

Result<std::shared_ptr<const DirectoryListing>> recall_directory_listing(std::string_view directory) {
  if (installed_memo) {
    const auto known = installed_memo->listings.find(directory);
    if (known != installed_memo->listings.end()) return known->second;
  }
  auto listed = list_directory_with_status(directory);
  if (!listed) {
    // Only a directory that can be looked at but not listed fails.
    const auto status = stat_path(directory);
    if (!status || !status->is_directory()) return nullptr;
    return fail(std::move(listed.error()));
  }
  if (!*listed) return nullptr;
  auto listing = std::make_shared<const DirectoryListing>(std::move(**listed));
  if (installed_memo) installed_memo->listings.emplace(directory, listing);
  return listing;
}

Result<std::shared_ptr<const std::vector<std::string>>> recall_walk(
    std::string_view key, const std::function<Result<std::vector<std::string>>()>& walk) {
  if (installed_memo) {
    const auto known = installed_memo->walks.find(key);
    if (known != installed_memo->walks.end()) return known->second;
  }
  auto files = std::make_shared<const std::vector<std::string>>(TRY(walk()));
  if (installed_memo) installed_memo->walks.emplace(key, files);
  return files;
}

Result<std::string> recall_canonical_path(std::string_view path) {
  if (!installed_memo) return canonical_path(path);
  const auto known = installed_memo->canonical_paths.find(path);
  if (known != installed_memo->canonical_paths.end()) return known->second;
  std::string canonical = TRY(canonical_path(path));
  return installed_memo->canonical_paths.emplace(path, std::move(canonical)).first->second;
}

bool status_memo_installed() { return installed_memo != nullptr; }

void visit_recalled_statuses(
    const std::function<void(std::string_view path, const FileStat& status, Askers askers)>& visit) {
  if (!installed_memo) return;
  for (const auto& [path, found] : installed_memo->found) visit(path, found.status.status, found.askers);
}

}  // namespace zarvick
