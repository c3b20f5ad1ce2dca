// libFuzzer targets for the readers of raw bytes. ZARVICK_FUZZ_TARGET picks one; scripts/fuzz.mjs runs them all.
#include <cstdlib>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time.h"
#include "json/parse.h"
#include "json/write.h"
#include "project_identity/git_config_syntax.h"
#include "providers/deepagents/msgpack.h"
#include "transcript/cursor_reader.h"
#include "transcript/zstd.h"

namespace zarvick {
namespace {

// Aborts instead of using assert, so the check also holds in builds with NDEBUG, and libFuzzer
// records the abort as a crash.
void require(bool holds) {
  if (!holds) std::abort();
}

void fuzz_json(std::string_view input) {
  // Holds for any bytes, so it is checked before the parser can refuse the input.
  require(is_valid_utf8(utf8_lossy(input)));
  const auto value = json::parse(input);
  if (!value) return;
  const std::string text = json::to_text(*value);
  require(is_valid_utf8(text) && json::parse_or_absent(text) == *value);
  require(json::parse_or_absent(json::to_pretty_text(*value)) == *value);

  // A valid container that lacks its end is never taken for a malformed one.
  const auto half = json::parse(trim_ascii(input).substr(0, trim_ascii(input).size() / 2));
  // Half of a container's text has its opening bracket but not its closing one, so `[1,2]` leaves
  // `[1`, which must fail. Scalars are let through first: half of `12` is `1`, a valid value with
  // no error to read.
  require((!value->is_array() && !value->is_object()) || half.error().is(ErrorKind::CutShort));
}

void visit_children(const deepagents::msgpack::Value& value) {
  (void)value["type"].text();
  for (const auto& child : value.children()) visit_children(child);
}

void fuzz_msgpack(std::string_view input) {
  if (const auto value = deepagents::msgpack::read(input)) visit_children(*value);
}

Result<void> read_lines(std::string_view path) {
  auto reader = TRY(open_transcript_for_read(path, std::nullopt));
  // Stops at the first line without a terminator or after 1000 lines. A reader's error leaves
  // through TRY and is no finding.
  for (int count = 0; count < 1000 && TRY(reader.next_line()).is_terminated(); ++count) continue;
  TRY(reader.cursor_after_read(reader.offset()));
  return {};
}

void fuzz_zstd(std::string_view input) {
  constexpr size_t LIMIT = 1 << 16;
  const auto bytes = zstd_decompress(input, LIMIT);
  // An error and an absent value both pass; only bytes that were produced are held to the limit of
  // 65,536.
  require(!bytes || !*bytes || (*bytes)->size() <= LIMIT);

  // Made once per process; each later input overwrites the same file in it.
  static const auto directory = TemporaryDirectory::create().value();
  const std::string path = join_path(directory.path(), "transcript.jsonl.zst");
  require(write_file(path, input).has_value());
  (void)read_lines(path);
}

void fuzz_git_config(std::string_view input) {
  for (const GitConfigEntry& entry : parse_git_config(input)) git_wildmatch(entry.subsection.value_or(""), entry.value);
}

void fuzz_dates(std::string_view input) {
  (void)uuid_v7_timestamp_ms(input);
  const auto time = parse_rfc3339_ms(input);
  if (!time) return;
  // The date must round down, also before 1970: -1 ms lies on day -1, which gives -1 + 86,400,000
  // = 86,399,999. Rounding towards zero would give day 0 and a negative rest.
  const int64_t since_midnight = *time - days_since_epoch(date_of(*time)).value() * 86'400'000;
  require(since_midnight >= 0 && since_midnight < 86'400'000);
}

using Target = void (*)(std::string_view input);

constexpr std::pair<std::string_view, Target> TARGETS[] = {
    {"json", fuzz_json},   {"msgpack", fuzz_msgpack},       {"zstd", fuzz_zstd},
    {"dates", fuzz_dates}, {"git-config", fuzz_git_config},
};

Target chosen_target() {
  const char* chosen = std::getenv("ZARVICK_FUZZ_TARGET");
  for (const auto& [name, target] : TARGETS) {
    if (chosen && name == chosen) return target;
  }
  // An unset or unknown name ends the run, so that a mistyped one cannot pass for a run without
  // findings.
  std::abort();
}

}  // namespace
}  // namespace zarvick

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Chosen at the first input and kept for the rest of the process.
  static const auto target = zarvick::chosen_target();
  target({reinterpret_cast<const char*>(data), size});
  return 0;
}
