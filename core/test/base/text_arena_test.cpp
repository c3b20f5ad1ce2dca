#include "base/text_arena.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace zarvick {
namespace {

// Every key, present or not, asked from every place a sweep may have left its hint: the first row of the key comes
// back whatever the hint, also when the hint falls inside the rows of the key asked.
TEST(TextArena, FindsTheFirstRowOfAKeyFromAnyHint) {
  TextArena texts;
  const std::vector<TextArena::Place> rows = {texts.add("a"), texts.add("b"), texts.add("b"), texts.add("b"),
                                              texts.add("d")};
  const auto key_of = [&](const TextArena::Place& row) { return texts.view(row); };
  struct Case {
    std::string_view key;
    int first;
  };
  constexpr std::array CASES{Case{"", -1}, Case{"a", 0}, Case{"b", 1}, Case{"c", -1}, Case{"d", 4}, Case{"e", -1}};
  for (const Case& expected : CASES) {
    for (size_t next = 0; next <= rows.size() + 1; ++next) {
      const TextArena::Place* found = find_first_sorted<TextArena::Place>(rows, expected.key, next, key_of);
      const int at = found ? static_cast<int>(found - rows.data()) : -1;
      EXPECT_EQ(at, expected.first) << "key '" << expected.key << "' from " << next;
    }
  }
}

}  // namespace
}  // namespace zarvick
