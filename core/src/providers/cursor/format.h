#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "json/value.h"

namespace zarvick::cursor {

/// One line of an agent transcript. It borrows the line's value.
class Message {
 public:
  explicit Message(const json::Value& record);

  TextView role() const { return first_present(record_["role"].string(), body()["role"].string()); }
  bool is_user() const { return role() == "user"; }
  /// Its "id", "model", "usage" and "content".
  const json::Value& body() const { return record_["message"]; }

  /// A content that is a string stands for one text block.
  std::span<const json::Value> blocks() const;
  /// The untrimmed texts of the text blocks.
  std::vector<std::string_view> texts() const;

  /// The cleaned texts that are not empty, a blank line between them.
  std::optional<std::string> prompt() const;

  /// Few records have a "timestamp". A user's text usually tells the time in a tag.
  std::optional<int64_t> time_ms() const;

 private:
  const json::Value& record_;
  json::Value lone_block_;
};

/// What the user typed: the content of the "user_query" tag or else the text without its time tags, trimmed.
std::string clean_user_text(std::string_view text);

}  // namespace zarvick::cursor
