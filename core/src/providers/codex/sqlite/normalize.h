#pragma once

#include <vector>

#include "ingest/tool_result_facts.h"
#include "providers/codex/sqlite/item_rows.h"

namespace zarvick::codex {

/// Turns the items of one capture into rows. It must be given them in order.
class ItemNormalizer {
 public:
  ItemNormalizer(ItemRows& rows, bool with_relationships) : rows_(rows), with_relationships_(with_relationships) {}

  Result<void> normalize(const Item& item);
  /// Of the prompt history rows that it has inserted.
  const std::vector<int64_t>& history_ids() const { return history_ids_; }

 private:
  Result<void> write_content(const Item& item);
  Result<void> write_user_message(const Item& item);
  Result<void> write_prompt(const Item& item, std::string_view prompt);
  Result<void> write_tool(const Item& item);

  ItemRows& rows_;
  const bool with_relationships_;
  const bool keeps_history_ = !rows_.thread.is_child();
  ToolResultIndexer tool_results_;
  std::vector<int64_t> history_ids_;
};

}  // namespace zarvick::codex
