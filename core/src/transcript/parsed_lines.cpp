#include "transcript/parsed_lines.h"

#include "json/parse.h"
#include "transcript/read.h"

namespace zarvick {

void ParsedLines::keep(uint64_t offset, std::string_view text, json::Value value) {
  bytes_ += text.size();
  if (bytes_ <= MAX_RETAINED_TRANSCRIPT) lines_.push_back({offset, std::string(text), std::move(value)});
}

json::Value ParsedLines::take_or_parse(uint64_t offset, std::string_view text) {
  while (!lines_.empty() && lines_.front().offset < offset) lines_.pop_front();
  // The file may have been rewritten between the passes.
  if (lines_.empty() || lines_.front().offset != offset || lines_.front().text != text) {
    return json::parse_or_absent(text);
  }
  json::Value value = std::move(lines_.front().value);
  lines_.pop_front();
  return value;
}

}  // namespace zarvick
