#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "json/value.h"

namespace zarvick {

/// Hands the lines that one pass over a transcript has parsed on to the next, up to a bound on their size.
class ParsedLines {
 public:
  /// Lines come in file order.
  void keep(uint64_t offset, std::string_view text, json::Value value);

  /// The value kept for this very text at this offset, else the text parsed now; absent when it is no JSON.
  json::Value take_or_parse(uint64_t offset, std::string_view text);

 private:
  struct Line {
    uint64_t offset;
    std::string text;
    json::Value value;
  };

  std::deque<Line> lines_;
  uint64_t bytes_ = 0;
};

}  // namespace zarvick
