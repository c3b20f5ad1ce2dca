#include "discover/text_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvick {
namespace {

// A hundred keys in a table of 256 slots share their first slots many times over, so every key must be found past the
// keys that took its slot first.
TEST(TextIndex, FindsEveryKeyPastThoseThatShareItsSlots) {
  std::vector<std::string> keys;
  for (int n = 0; n < 100; ++n) keys.push_back("/home/someone/.sessions/" + std::to_string(n) + ".jsonl");
  const auto key_of = [&](uint32_t row) { return std::string_view(keys[row]); };

  TextIndex index(keys.size());
  for (uint32_t row = 0; row < keys.size(); ++row) {
    uint32_t& slot = index.slot(keys[row], key_of);
    ASSERT_EQ(slot, TextIndex::NONE) << keys[row];
    slot = row;
  }
  // A second row of one key finds the first's slot.
  EXPECT_EQ(index.slot(keys[7], key_of), 7u);

  for (uint32_t row = 0; row < keys.size(); ++row) EXPECT_EQ(index.find(keys[row], key_of), row) << keys[row];
  for (const std::string_view absent : {"", "/home/someone/.sessions/100.jsonl", "/home/someone/.sessions/1.json"}) {
    EXPECT_EQ(index.find(absent, key_of), TextIndex::NONE) << absent;
  }
  EXPECT_EQ(TextIndex().find("any", key_of), TextIndex::NONE);
}

}  // namespace
}  // namespace zarvick
