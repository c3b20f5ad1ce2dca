#include "ingest/merge_rules.h"

#include <fmt/core.h>

#include "base/text.h"

namespace zarvick {
namespace {

/// Any method but these two counts as a path.
std::string key_rank(std::string_view row) {
  return fmt::format(
      "CASE WHEN {0}.project_key IS NULL THEN 0 WHEN {0}.project_key_method = 'remote' THEN 3 "
      "WHEN {0}.project_key_method = 'inherited' THEN 2 ELSE 1 END",
      row);
}

}  // namespace

MergeRules& MergeRules::replace(std::initializer_list<std::string_view> columns) {
  for (const auto column : columns) set(column, fmt::format("excluded.{}", column));
  return *this;
}

MergeRules& MergeRules::fill(std::initializer_list<std::string_view> columns, std::string_view exact) {
  for (const auto column : columns) {
    const auto filled = fmt::format("COALESCE(excluded.{0}, {1}.{0})", column, table_);
    set(column,
        exact.empty() ? filled : fmt::format("CASE WHEN {} THEN excluded.{} ELSE {} END", exact, column, filled));
  }
  return *this;
}

MergeRules& MergeRules::set(std::string_view column, std::string_view expression) {
  rules_.push_back({column, std::string(expression)});
  return *this;
}

MergeRules& MergeRules::join_location() {
  return set("location",
             fmt::format("CASE WHEN {0}.location = excluded.location THEN {0}.location ELSE 'both' END", table_));
}

MergeRules& MergeRules::rank_project_key() {
  for (const std::string_view column : {"project_key", "project_key_method"}) {
    set(column, fmt::format("CASE WHEN ({0}) >= ({1}) THEN excluded.{2} ELSE {3}.{2} END", key_rank("excluded"),
                            key_rank(table_), column, table_));
  }
  return *this;
}

std::string MergeRules::assignments() const {
  std::vector<std::string> parts;
  for (const auto& [column, expression] : rules_) parts.push_back(fmt::format("{} = {}", column, expression));
  return join(parts, ", ");
}

std::string MergeRules::differs() const {
  std::vector<std::string> parts;
  for (const auto& [column, expression] : rules_) {
    parts.push_back(fmt::format("({}) IS NOT {}.{}", expression, table_, column));
  }
  return join(parts, " OR ");
}

}  // namespace zarvick
