#include "providers/cursor/format.h"

#include "base/time.h"
#include "ingest/content_text.h"
#include "providers/cursor/time_tag.h"

namespace zarvick::cursor {
namespace {

struct Tag {
  std::string_view opening;
  std::string_view closing;

  /// Between the first opening and the first closing after it.
  TextView content_in(std::string_view text) const {
    const auto opened = split_once(text, opening);
    const auto closed = opened ? split_once(opened->second, closing) : std::nullopt;
    return closed ? TextView(closed->first) : std::nullopt;
  }
};

constexpr Tag QUERY{"<user_query>", "</user_query>"};
constexpr Tag TIME{"<timestamp>", "</timestamp>"};

/// The texts around a removed tag may join into a further opening, so openings are looked for in what is kept.
std::string without_time_tags(std::string_view text) {
  std::string kept;
  while (const auto piece = split_once(text, ">")) {
    kept.append(piece->first) += '>';
    text = piece->second;
    if (!kept.ends_with(TIME.opening)) continue;
    const auto closed = split_once(text, TIME.closing);
    if (!closed) break;
    kept.resize(kept.size() - TIME.opening.size());
    text = closed->second;
  }
  return kept.append(text);
}

}  // namespace

Message::Message(const json::Value& record) : record_(record) {
  if (const TextView text = body()["content"].string()) lone_block_ = json::Object{{"text", *text}, {"type", "text"}};
}

std::span<const json::Value> Message::blocks() const {
  return lone_block_.is_object() ? std::span(&lone_block_, 1) : body()["content"].items();
}

std::vector<std::string_view> Message::texts() const {
  const json::Value& content = body()["content"];
  return content.is_string() ? std::vector{*content.string()} : collect_text_blocks(content);
}

std::optional<std::string> Message::prompt() const {
  std::vector<std::string> pieces;
  for (const std::string_view text : texts()) {
    if (std::string cleaned = clean_user_text(text); !cleaned.empty()) pieces.push_back(std::move(cleaned));
  }
  return pieces.empty() ? std::nullopt : std::optional(join(pieces, "\n\n"));
}

std::optional<int64_t> Message::time_ms() const {
  const json::Value& stated = record_["timestamp"];
  if (const auto time = first_present(stated.string().and_then(parse_rfc3339_ms), stated.integer())) return time;
  if (!is_user()) return std::nullopt;
  for (const std::string_view text : texts()) {
    if (const auto time = TIME.content_in(text).and_then(parse_time_tag)) return time;
  }
  return std::nullopt;
}

std::string clean_user_text(std::string_view text) {
  const TextView query = QUERY.content_in(text);
  return std::string(query ? trim(*query) : trim(without_time_tags(text)));
}

}  // namespace zarvick::cursor
