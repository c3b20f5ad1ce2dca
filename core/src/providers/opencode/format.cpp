/*
 * Turns the JSON of messages and parts into typed records and puts a session in a fixed order. A
 * SessionRecord is filled through parse_opencode_message and add_part, and finish sorts it once
 * everything is in. The time methods take the front or the back of the messages and cwd takes the
 * first match, so their answers hold only after that sort.
 */
#include "providers/opencode/format.h"

#include <fmt/core.h>

#include <algorithm>
#include <tuple>

#include "base/number.h"
#include "ingest/content_text.h"
#include "json/write.h"

namespace zarvick::opencode {
namespace {

/// A default title goes on with the date: "New session - 2025-01-31T…".
bool is_default_opencode_title(std::string_view title) {
  const TextView date = first_present(strip_prefix(title, "New session - "), strip_prefix(title, "Child session - "));
  // The size is checked before the index. "New session - 2025-01-31T…" leaves "2025-01-31T…", four
  // digits and a dash; "New session - 2025" leaves just four characters and so counts as a real
  // title.
  return date && date->size() > 4 && all_bytes(date->substr(0, 4), is_ascii_digit) && (*date)[4] == '-';
}

}  // namespace

void SessionRecord::add_part(std::string_view message_id, std::string_view id, json::Value data) {
  if (data.is_object()) parts[std::string(message_id)].push_back({std::string(id), std::move(data)});
}

void SessionRecord::finish() {
  session.title = clean_title(session.title);
  // The id breaks ties between messages of the same millisecond, so their order does not depend on
  // the order of reading.
  std::ranges::stable_sort(messages, {},
                           [](const Message& message) { return std::tie(message.time_created, message.id); });
  for (auto& [message_id, list] : parts) std::ranges::stable_sort(list, {}, &Part::id);
}

std::span<const Part> SessionRecord::parts_of(const Message& message) const {
  const auto found = parts.find(message.id);
  // The span views the vector in the map, so adding another part to the same message can
  // invalidate it.
  return found == parts.end() ? std::span<const Part>() : found->second;
}

TextView SessionRecord::cwd() const {
  const auto first = std::ranges::find_if(messages, [](const Message& message) { return message.cwd.has_value(); });
  return first == messages.end() ? session.directory : first->cwd;
}

std::optional<int64_t> SessionRecord::first_message_ms() const {
  return messages.empty() ? std::nullopt : std::optional(messages.front().time_created);
}

std::optional<int64_t> SessionRecord::last_activity_ms() const {
  return messages.empty() ? session.time_updated : max_present(session.time_updated, messages.back().time_created);
}

std::optional<Message> parse_opencode_message(std::string_view row_id, const json::Value& data,
                                              std::optional<int64_t> row_time) {
  const TextView role = data["role"].string();
  // The row's id stands in only when the data has none. An id that is present but empty is kept,
  // and the message is then dropped below.
  const std::string_view id = data["id"].string().value_or(row_id);
  const auto time = first_present(data["time"]["created"].integer(), row_time);
  if (!role || id.empty() || !time) return std::nullopt;

  const TextView provider = non_empty(data["providerID"].string());
  const TextView model = first_present(data["modelID"].string(), data["model"]["modelID"].string());
  const json::Value& tokens = data["tokens"];
  return Message{.id = std::string(id),
                 .role = std::string(*role),
                 .time_created = *time,
                 .parent_id = owned(non_empty(data["parentID"].string())),
                 .provider_id = owned(provider),
                 .model = join_provider_model(provider, model),
                 .cwd = owned(data["path"]["cwd"].string()),
                 .finish = owned(non_empty(data["finish"].string())),
                 .token_json = tokens.is_present() ? std::optional(json::to_text(tokens)) : std::nullopt};
}

std::optional<std::string> clean_title(TextView title) {
  auto cleaned = non_empty_owned_text(title);
  // The test runs on the cleaned text, so spaces around a default title do not hide it.
  return cleaned && is_default_opencode_title(*cleaned) ? std::nullopt : cleaned;
}

std::optional<std::string> join_provider_model(TextView provider, TextView model) {
  // Provider "p" and model "m" give "p/m", "p" alone gives "p", and two empty values give nothing.
  if (non_empty(provider) && non_empty(model)) return fmt::format("{}/{}", *provider, *model);
  return owned(first_present(non_empty(provider), non_empty(model)));
}

}  // namespace zarvick::opencode
