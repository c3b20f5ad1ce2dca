/*
 * Holds the checks and path rules on which the readers of a Vibe session build: bounded reads
 * inside the roots, the test of the store's version, and the step from a pointer to its journal
 * segment. Its own checks report their failures through `LABEL`.
 */
#include "providers/mistral_vibe/format.h"

#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "providers/kit/reading.h"

namespace zarvick::mistral_vibe {
namespace {

constexpr std::string_view STORE_FORMAT = "mistral.vibe.unified-session-store/v1";
constexpr int64_t STORE_FORMAT_MINOR = 9;

// Passes null on, so that lookups can be chained and a missing or non-object level ends in null.
json::Value* find_member(json::Value* value, std::string_view key) {
  return value && value->is_object() ? value->object()->find(key) : nullptr;
}

}  // namespace

Result<void> require(bool holds, std::string_view problem) { return holds ? Result<void>() : LABEL.fail(problem); }

Result<std::string_view> required_text(const json::Value& document, std::string_view key) {
  if (const auto text = non_empty(document[key].string())) return *text;
  return LABEL.fail(fmt::format("INVALID_DOCUMENT: missing {}", key));
}

Result<std::string> read_bounded_file(const ProviderRoots& roots, std::string_view path, uint64_t limit) {
  TRY(kit::ensure_rooted(roots, SOURCE, path));
  const auto file = TRY(File::open(path));
  if (file.status_at_open().size > limit) return LABEL.fail(fmt::format("OVERSIZED_FILE: {}", utf8_lossy(path)));
  // Asks for one byte more than allowed, so that a file that has grown since its size was checked
  // is refused and not cut short.
  auto bytes = TRY(file.read(0, limit + 1));
  TRY(require(bytes.size() <= limit, "OVERSIZED_FILE"));
  return bytes;
}

Result<void> check_store_format(const json::Value& pointer) {
  TRY(require(pointer["store_format"].string() == STORE_FORMAT, "UNSUPPORTED_FORMAT"));
  // Only minor 9 passes; 8 and 10 both fail.
  return require(pointer["store_format_minor"].integer() == STORE_FORMAT_MINOR, "UNSUPPORTED_FORMAT_MINOR");
}

std::optional<uint64_t> next_sequence(const json::Value& pointer) {
  const auto last = pointer["snapshot_sequence"].unsigned_integer();
  // Absent when the pointer has no such number or when adding one would overflow.
  return last ? checked_add(*last, 1) : std::nullopt;
}

// A pointer with `snapshot_sequence` 41 leads to record 42, and so to
// journal/0000000000000042.jsonl.
std::string segment_path(uint64_t first_sequence) { return fmt::format("journal/{:016}.jsonl", first_sequence); }

json::Array* history_entries(json::Value& snapshot) {
  auto* entries = find_member(find_member(&snapshot, "history"), "entries");
  return entries ? entries->array() : nullptr;
}

}  // namespace zarvick::mistral_vibe
