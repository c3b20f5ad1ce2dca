#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zarvick {

/// The update half of an upsert, as a list of columns and what each becomes. The assignments and the test for a
/// change are both written from that one list, so they cannot drift apart.
class MergeRules {
 public:
  explicit MergeRules(std::string_view table) : table_(table) {}

  /// These take the new value, even NULL.
  MergeRules& replace(std::initializer_list<std::string_view> columns);
  /// These keep the stored value when the new one is NULL, unless the SQL condition `exact` holds.
  MergeRules& fill(std::initializer_list<std::string_view> columns, std::string_view exact = {});
  MergeRules& set(std::string_view column, std::string_view expression);
  /// A local write to a row that remote evidence holds makes it 'both'.
  MergeRules& join_location();
  /// The project key and its method move together, and the new pair wins unless it ranks lower.
  MergeRules& rank_project_key();

  /// "a = …, b = …".
  std::string assignments() const;
  /// True when the assignments would change the stored row.
  std::string differs() const;

 private:
  struct Rule {
    std::string_view column;
    std::string expression;
  };

  std::string_view table_;
  std::vector<Rule> rules_;
};

}  // namespace zarvick
