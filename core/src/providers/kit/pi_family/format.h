#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "ingest/rows.h"
#include "json/value.h"
#include "providers/kit/fields.h"
#include "providers/kit/files/journal.h"
#include "providers/kit/inherited.h"

// The session file that Pi and its descendants write: a header of version 3, then entries that each name their parent.

namespace zarvick::kit::pi_family {

/// Where one assistant's files depart from another's.
struct Dialect {
  Fields fields;
  /// The session's title, from its header and entries.
  TextView (*title)(Records records);
  /// A message of a role that is no part of the conversation may hold anything.
  bool other_roles_have_free_content = false;
  /// What a tool result holds besides text is kept as markers.
  bool marks_result_attachments = false;
};

bool is_session_header(const json::Value& record);
/// Checks the members that a header must have.
Result<void> check_header_fields(const Dialect& dialect, const json::Value& header);

/// The header and the entries of the complete lines, checked.
Result<json::Array> parse_session_records(const Dialect& dialect, std::string_view bytes, size_t max_records);

/// Absent for a role that is no part of the conversation.
std::optional<Role> conversation_role(const json::Value& message);

/// The time of a message entry: the message's own milliseconds, else the entry's timestamp.
Result<int64_t> message_time(const Fields& fields, const json::Value& entry);

/// A string as it is; the "text" of an array's elements, whatever their type, one a line.
std::string message_text(const json::Value& message);

/// What some records, from the header on, say about their session: all but its last assistant text. The
/// entries in `inherited` are another session's.
Result<SessionSummary> summarize(const Dialect& dialect, Records records, const InheritedPart& inherited);

}  // namespace zarvick::kit::pi_family
