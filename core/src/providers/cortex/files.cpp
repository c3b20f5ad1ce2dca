/*
 * Treats a conversation's document and sidecar as a pair: the sidecar's path follows from the
 * document's, one stamp covers both, and both must be gone before the conversation is.
 */
#include "providers/cortex/files.h"

#include "base/file.h"
#include "base/number.h"
#include "base/path.h"
#include "providers/cortex/format.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/retirement.h"

namespace zarvick::cortex {
namespace {

constexpr uint64_t MAX_METADATA_BYTES = 8 << 20;

}  // namespace

// The result is a view into the path, which must outlive it.
Result<std::string_view> filename_session_id(std::string_view path) {
  const auto stem = non_empty(file_stem(path));
  if (!stem || !is_valid_utf8(*stem)) return LABEL.fail("INVALID_METADATA: filename ID");
  return *stem;
}

Result<std::string> sidecar_name(std::string_view path) {
  const auto id = TRY(filename_session_id(path));
  // The sidecar of "a/x.json" is "a/x.history.jsonl".
  return join_path(parent_path(path).value_or(""), fmt::format("{}.history.jsonl", id));
}

Result<ObservedFileStamp> conversation_stamp(std::string_view path) {
  const auto document = TRY(stat_regular_file(path));
  const auto sidecar_path = TRY(sidecar_name(path));
  // The word stands in the stamp for a missing sidecar, so creating or deleting one changes the
  // stamp as an edit does.
  ObservedFileStamp sidecar{.stamp = "absent"};
  if (TRY(unless_not_found(stat_path(sidecar_path)))) sidecar = TRY(stat_regular_file(sidecar_path));
  return ObservedFileStamp{fmt::format("{}|{}", document.stamp, sidecar.stamp),
                           max_present(document.activity_ms, sidecar.activity_ms)};
}

Result<std::string> read_metadata(const ProviderRoots& roots, std::string_view path) {
  auto bytes = TRY(kit::read_bounded_file(roots, SOURCE, path, MAX_METADATA_BYTES));
  // A document above 8 MiB is refused, not cut, since part of a JSON document cannot be parsed.
  if (!bytes) return LABEL.fail("OVERSIZED_METADATA");
  return std::move(*bytes);
}

Result<bool> conversation_is_gone(const ProviderRoots& roots, std::string_view path) {
  const auto sidecar = sidecar_name(path);
  // Without a valid sidecar name nothing can be shown about the pair, so it counts as still there.
  if (!sidecar || !TRY(kit::known_locator_is_retirable(roots, SOURCE, path, "json"))) return false;
  return kit::known_locator_is_retirable(roots, SOURCE, *sidecar, "jsonl");
}

}  // namespace zarvick::cortex
