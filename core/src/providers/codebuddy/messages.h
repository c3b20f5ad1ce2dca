#pragma once

#include <string>

#include "json/value.h"

namespace zarvick::codebuddy {

/// A message's text: its content when that is a string, otherwise its text blocks, one a line.
std::string content_text(const json::Value& message);

/// Whether a person typed or saw this message. CodeBuddy also writes as messages its compaction summaries, the prompts
/// by which it resumes, what its agents tell each other, and what it decided not to run.
bool is_visible_message(const json::Value& message);

}  // namespace zarvick::codebuddy
