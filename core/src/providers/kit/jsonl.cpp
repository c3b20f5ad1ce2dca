/*
 * Splits bytes into lines and parses each into a JSON record under a `LinePolicy`. `parse_jsonl`
 * drives the loop: blank lines go by `is_passed_over`, terminated lines go to `accept`, and an
 * unterminated rest goes to `read_last_line`. All of them share one `Jsonl`, whose line count
 * numbers the errors.
 */
#include "providers/kit/jsonl.h"

#include <string>

#include "base/cancellation.h"
#include "base/text.h"
#include "json/parse.h"

namespace zarvick::kit {
namespace {

bool is_passed_over(std::string_view line, BlankLines blank) {
  switch (blank) {
    case BlankLines::None:
      return false;
    case BlankLines::Empty:
      return line.empty();
    case BlankLines::JsonSpace:
      return line.find_first_not_of(" \t\r") == std::string_view::npos;
    case BlankLines::AsciiSpace:
      return all_bytes(line, is_ascii_space);
  }
  return false;
}

Result<void> accept(Result<json::Value> record, const LinePolicy& policy, const RecordCheck& check, Jsonl& jsonl) {
  if (!record) return fail(record.error().context(replace_all(policy.malformed, "{}", std::to_string(jsonl.lines))));
  // The check runs before the record is added, so the size of `jsonl.records` is then the record's
  // index.
  if (check) TRY(check(*record, jsonl));
  jsonl.records.push_back(std::move(*record));
  return {};
}

Result<void> read_last_line(std::string_view line, const LinePolicy& policy, const RecordCheck& check, Jsonl& jsonl) {
  if (policy.last_line != LastLine::ParsedIfComplete) {
    jsonl.partial = policy.last_line == LastLine::Deferred;
    return {};
  }
  auto record = json::parse(line);
  // Only JSON that is cut short counts as still being written. Any other parse error goes on to
  // `accept` and fails the whole read.
  jsonl.partial = !record && record.error().is(ErrorKind::CutShort);
  return jsonl.partial ? Result<void>() : accept(std::move(record), policy, check, jsonl);
}

}  // namespace

Result<Jsonl> parse_jsonl(std::string_view bytes, const LinePolicy& policy, const RecordCheck& check) {
  Jsonl jsonl;
  while (!bytes.empty() && jsonl.records.size() < policy.max_records) {
    TRY(check_sweep_cancelled());
    const size_t end = bytes.find('\n');
    const bool terminated = end != std::string_view::npos;
    const auto line = bytes.substr(0, end);
    bytes.remove_prefix(terminated ? end + 1 : bytes.size());
    ++jsonl.lines;
    if (is_passed_over(line, policy.blank)) continue;
    TRY(terminated ? accept(json::parse(line), policy, check, jsonl) : read_last_line(line, policy, check, jsonl));
  }
  return jsonl;
}

bool opens_a_record(std::string_view bytes) {
  const size_t start = bytes.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && bytes[start] == '{';
}

}  // namespace zarvick::kit
