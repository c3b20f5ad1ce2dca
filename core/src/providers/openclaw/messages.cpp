/*
 * Tells apart what a user typed, what the gateway wrote, and which usage belongs to a model
 * request, from the parsed JSON alone and without keeping state. The text tests feed
 * `is_synthetic`, which `entry_prompt` uses to pass over gateway prompts. The normalizer asks the
 * same questions for control kinds, token usage and the last assistant text, so a changed rule
 * here shows both in the catalog and in the stored rows.
 */
#include "providers/openclaw/messages.h"

#include <algorithm>

#include "base/text.h"
#include "ingest/content_text.h"
#include "providers/kit/content_blocks.h"

namespace zarvick::openclaw {
namespace {

constexpr std::string_view WAKE_UPS[] = {"[OpenClaw cron wake]", "[OpenClaw session event]",
                                         "[OpenClaw heartbeat poll]"};

/// Further lines may follow these.
constexpr std::string_view OPENING_LINES[] = {
    "[OpenClaw exec completion]",
    "Follow the heartbeat monitor scratch context when provided. Recurring tasks are automations; create or change "
    "their schedules with the automations tool, not heartbeat scratch. Do not infer or repeat old tasks from prior "
    "chats. If nothing needs attention, reply NO_REPLY.",
    "Read HEARTBEAT.md if it exists (workspace context). Follow it strictly. Do not infer or repeat old tasks from "
    "prior chats. If nothing needs attention, reply HEARTBEAT_OK.",
};

constexpr std::string_view TASK_LIST_OPENING =
    "Run the following periodic tasks (only those due based on their intervals):";
constexpr std::string_view TASK_LIST_CLOSINGS[] = {
    "After completing all due tasks, reply HEARTBEAT_OK.",
    "After completing all due tasks, reply NO_REPLY.",
    "Use heartbeat_respond to report the wake outcome.",
};

constexpr std::string_view USAGE_COUNTERS[] = {"input", "output", "cacheRead", "cacheWrite", "totalTokens"};

constexpr size_t MAX_ACK_REMARK_CHARS = 300;

bool is_gateway_prompt(std::string_view text) {
  // A wake-up must be the whole text, while an opening line only has to be the whole first line.
  if (contains(WAKE_UPS, text) || contains(OPENING_LINES, first_line(text))) return true;
  // A task list needs its opening and one of the closings as well, so a message that merely quotes
  // the opening stays a user's.
  return text.starts_with(TASK_LIST_OPENING) &&
         std::ranges::any_of(TASK_LIST_CLOSINGS, [&](std::string_view closing) { return text.contains(closing); });
}

bool has_gateway_prompt(const json::Value& content) {
  // The blocks are joined without a separator, so a gateway prompt that is split over several text
  // blocks still matches.
  if (const auto text = content.string()) return is_gateway_prompt(trim(*text));
  return is_gateway_prompt(trim(join(collect_text_blocks(content), "")));
}

bool is_copy_or_import(const json::Value& message) {
  return is_delivery_mirror(message) || message["provider"] == "openclaw" || message["api"] == "cli" ||
         is_one_of(message["model"].string(), {"native-history", "gateway-injected", "delivery-mirror"}) ||
         message["__openclaw"]["mirrorOrigin"].string().value_or("").ends_with("-catalog-import");
}

}  // namespace

bool is_user_entry(const json::Value& entry) {
  return entry["type"] == "message" && entry["message"]["role"] == "user";
}

bool is_synthetic(const json::Value& message) {
  if (message["role"] != "user") return false;
  return has_gateway_prompt(message["content"]) || message["excludeFromContext"].is_true() ||
         message["__openclaw"]["contextFreeCommand"].is_true() ||
         is_one_of(message["provenance"]["kind"].string(), {"internal_system", "inter_session"});
}

bool is_delivery_mirror(const json::Value& message) {
  if (message["openclawDeliveryMirror"].is_object()) return true;
  return message["provider"] == "openclaw" &&
         is_one_of(message["model"].string(), {"gateway-injected", "delivery-mirror"});
}

bool usage_counts(const json::Value& message) {
  return !is_copy_or_import(message) && std::ranges::any_of(USAGE_COUNTERS, [&](std::string_view name) {
    const auto& counter = message["usage"][name];
    // One counter other than zero is enough: an input of 0 with an output of 12 counts, while
    // zeros throughout do not. Absent counters have to be ruled out first, because a missing
    // number also compares unequal to zero.
    return counter.is_present() && counter.unsigned_integer() != 0u;
  });
}

bool is_heartbeat_ack(std::string_view text) {
  constexpr std::string_view TOKEN = "HEARTBEAT_OK";
  constexpr std::string_view EMPHASIS_MARKS = "*_`~";
  const auto reply = trim_bytes(trim(text), EMPHASIS_MARKS);
  // The token may open or close the reply but not stand amid it. "**HEARTBEAT_OK**" loses its
  // marks and leaves a remark of 0 characters, which passes; a remark of 301 characters is taken
  // for a real answer.
  const auto remark = first_present(strip_prefix(reply, TOKEN), strip_suffix(reply, TOKEN));
  return reply == "NO_REPLY" || (remark && count_chars(trim(*remark)) <= MAX_ACK_REMARK_CHARS);
}

std::optional<std::string> entry_prompt(const json::Value& entry) {
  if (!is_user_entry(entry) || is_synthetic(entry["message"])) return std::nullopt;
  // Empty text gives no prompt, so a search for the first prompt goes on to the next entry.
  return owned(non_empty(kit::clip_first_prompt(kit::content_text(entry["message"]["content"]))));
}

}  // namespace zarvick::openclaw
