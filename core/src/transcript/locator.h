#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "source/connector.h"
#include "source/descriptor.h"
#include "source/roots.h"

// From a source's files to locators, and back.

namespace zarvick {

struct ObservedFileStamp {
  std::string stamp;
  std::optional<int64_t> activity_ms;
};

/// The stamp and modification time of the transcript's stored file, which must be a regular one. Inside a
/// `StatusMemoScope`, the status is the one that the sync first found.
Result<ObservedFileStamp> stat_regular_file(std::string_view path);

/// The file's candidate, with the stamp and time that were observed of it.
DiscoveryCandidate stamped_candidate(std::string_view source, std::string_view path, ObservedFileStamp observed);

using FileStamper = std::function<Result<ObservedFileStamp>(std::string_view path)>;

/// A candidate for each path that can be stamped, in order.
Candidates stamp_file_candidates(std::string_view source, std::span<const std::string> paths,
                                 const FileStamper& stamp = stat_regular_file);
/// Adds the path's candidate, stamped by `stat_regular_file`, when it can be stamped.
void add_file_candidate(Candidates& candidates, std::string_view source, std::string_view path);
/// Hands `visit` the source, locator and stamp of the candidate that `add_file_candidate` would add, without building
/// it.
void visit_file_record(std::string_view source, std::string_view path, const SourceConnector::InventoryVisit& visit);

/// Checks that the locator exists and, with every link resolved, lies under one of the source's locator roots.
Result<void> ensure_locator_in_provider_root(const SourceDescriptor& source, std::string_view locator,
                                             const ProviderRoots& roots);

}  // namespace zarvick
