#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "providers/kit/fields.h"
#include "providers/kit/inherited.h"

// A header's "parentSession" names the session that this one comes from: by its id, or by the path of its file, whose
// name is "{time}_{id}.jsonl". A subagent's file lies in the directory that bears its parent's file name without
// ".jsonl"; a fork's file lies beside its parent's and begins with copies of the parent's entries.

namespace zarvick::kit::pi_family {

/// What names a fork's parent, for the marker and the edge.
inline constexpr std::string_view PARENT_REFERENCE = "parentSession";

/// The entries that a fork copied from its parent, by their index among the records, of which the first is the header.
/// The copies keep the parent's times, which come before the fork's header: the fork's own entries follow it.
InheritedPart inherited_entries(const Fields& fields, Records records, std::string_view path);

/// Whether the file's directory holds a session's subagents: a session file of the directory's name lies beside it.
bool lies_among_subagents(std::string_view path);

/// Whether the file lies among another session's subagents while its header names a third session as its parent: a
/// fork copies its parent's subagents into its own directory, and the copies keep the parent's header.
bool is_inherited_subagent_copy(const json::Value& header, std::string_view path);

}  // namespace zarvick::kit::pi_family
