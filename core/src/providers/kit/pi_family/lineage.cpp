#include "providers/kit/pi_family/lineage.h"

#include "base/path.h"
#include "base/text.h"
#include "store/relationship_kind.h"
#include "transcript/status_memo.h"

namespace zarvick::kit::pi_family {
namespace {

struct Lineage {
  std::string parent_id;
  Relationship relationship = Relationship::Fork;
};

constexpr std::string_view SESSION_FILE_EXTENSION = ".jsonl";

bool is_path(std::string_view reference) { return reference.contains('/'); }

/// The parent's file name without ".jsonl", when the header names the parent by its file.
TextView parent_file_stem(const json::Value& header) {
  const TextView reference = non_empty(header["parentSession"].string());
  return reference && is_path(*reference) ? file_stem(*reference) : std::nullopt;
}

/// The session id in a file name "{time}_{id}", or the whole name when it has no time.
std::string_view id_in_file_stem(std::string_view stem) {
  const size_t separator = stem.find('_');
  return separator == std::string_view::npos ? stem : stem.substr(separator + 1);
}

/// The name of the directory that holds the file.
TextView directory_name(std::string_view path) {
  const TextView directory = parent_path(path);
  return directory ? file_name(*directory) : std::nullopt;
}

/// The session that the header at `path` names as its parent; absent when it names none.
std::optional<Lineage> lineage_of(const json::Value& header, std::string_view path) {
  const TextView reference = non_empty(header["parentSession"].string());
  if (!reference) return std::nullopt;
  const TextView stem = parent_file_stem(header);
  std::string parent_id(stem ? id_in_file_stem(*stem) : *reference);
  if (parent_id.empty() || parent_id == header["id"].string()) return std::nullopt;
  const bool is_subagent = stem && directory_name(path) == stem;
  return Lineage{.parent_id = std::move(parent_id),
                 .relationship = is_subagent ? Relationship::Delegated : Relationship::Fork};
}

}  // namespace

InheritedPart inherited_entries(const Fields& fields, Records records, std::string_view path) {
  InheritedPart part;
  const auto lineage = lineage_of(records.front(), path);
  const auto forked_at = fields.required_time(records.front());
  if (!lineage || lineage->relationship != Relationship::Fork || !forked_at) return part;
  for (size_t index = 1; index < records.size(); ++index) {
    const auto time = fields.required_time(records[index]);
    const bool is_copy = time && *time < *forked_at;
    part.note(index, is_copy ? TextView(lineage->parent_id) : std::nullopt, !is_copy, records[index]["id"].string(),
              ok(time));
  }
  return part;
}

bool lies_among_subagents(std::string_view path) {
  const TextView directory = parent_path(path);
  // Asked of every session file, so answered from the listing that found the directory, where there is one.
  return directory && !directory->empty() &&
         recall_is_regular_file(std::string(*directory).append(SESSION_FILE_EXTENSION));
}

bool is_inherited_subagent_copy(const json::Value& header, std::string_view path) {
  const TextView stem = parent_file_stem(header);
  return stem && lies_among_subagents(path) && directory_name(path) != stem;
}

}  // namespace zarvick::kit::pi_family
