/*
 * Checks that paths are compared, taken apart and joined by component, so that repeated slashes,
 * inner "." parts and a trailing slash make no difference.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace zarvick {
namespace {

TEST(Path, ComparesAndNestsByComponent) {
  EXPECT_TRUE(paths_equal("a//b/", "a/./b"));
  EXPECT_FALSE(paths_equal("./a", "a"));
  // As plain text "a.jsonl" would come first, because '.' sorts before '/'. By component, "a" is a
  // prefix of "a.jsonl" and so is the lesser.
  EXPECT_LT(compare_paths("a/z", "a.jsonl"), 0);
  EXPECT_EQ(strip_path_prefix("/a//b/c/d/", "/a/b/"), "c/d");
  EXPECT_EQ(strip_path_prefix("/a/b", "/a/b"), "");
  EXPECT_FALSE(path_starts_with("/a/bc", "/a/b"));
}

TEST(Path, TakesNamesApart) {
  EXPECT_EQ(parent_path("/a//b/"), "/a");
  EXPECT_EQ(parent_path("/a"), "/");
  EXPECT_EQ(parent_path("a"), "");
  EXPECT_EQ(parent_path("/"), std::nullopt);
  EXPECT_EQ(file_name("a/b/."), "b");
  EXPECT_EQ(file_name("a/.."), std::nullopt);
  EXPECT_EQ(file_stem("x.jsonl.zst"), "x.jsonl");
  EXPECT_EQ(file_extension(".jsonl"), std::nullopt);
  // Only the last extension gives way, and the new one may hold a dot itself.
  EXPECT_EQ(with_extension("d/x.jsonl", "meta.json"), "d/x.meta.json");
}

TEST(Path, JoinsAndNormalises) {
  EXPECT_EQ(join_path("/x/", "a", "b"), "/x/a/b");
  EXPECT_EQ(join_path("", "a"), "a");
  EXPECT_EQ(join_path("x", "/a"), "/a");
  EXPECT_EQ(absolute_normalized_path("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(absolute_normalized_path("/.."), "/");
}

}  // namespace
}  // namespace zarvick
