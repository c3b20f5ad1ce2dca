// What a path filter and a limit select of the sessions of the file-backed plugins.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "base/hash.h"
#include "providers/cortex/descriptor.h"
#include "providers/grok_bot/descriptor.h"
#include "providers/kimi/descriptor.h"
#include "providers/mistral_vibe/descriptor.h"
#include "providers/qwen_code/descriptor.h"
#include "providers/vtcode/descriptor.h"
#include "source/connector.h"
#include "support/test_store.h"

namespace zarvick {
namespace {

using Names = std::vector<std::string>;

/// The transcript replica of conversation "b" of account "a".
constexpr char REPLICA[] = "onqw4zbomnwgszlooqxhg3djmnss4yldmnxxk3tufzqs45dsmfxhgy3snfyhiltsmvygy2ldmfzs4yq.blob";

// Lays files under one root and lists them through the connector of whichever plugin a test names,
// so that one tree can serve several plugins.
class PluginListing : public TestStore {
 protected:
  void create(std::string_view name, std::string_view content = "") {
    const auto file = join_path(root, name);
    must(create_directories(*parent_path(file)));
    must(write_file(file, content));
  }

  // Sets the root as the only one of the source, replacing what an earlier call set for it. An
  // empty filter and no limit ask for all candidates.
  Candidates list(const SourceDescriptor& source, PathFilter filter = {}, std::optional<size_t> limit = {}) {
    roots.plugins[std::string(source.source)] = {.roots = {root}};
    return must(source.connector()->discover_candidates({roots, store, std::move(filter)}, limit));
  }

  /// The locators that one path selects, from the root on and sorted.
  Names selected_by(const SourceDescriptor& source, std::string_view name) {
    // Each locator loses the root and the slash after it, so "<root>/a.json" becomes "a.json". The
    // names are sorted because the order of the listing is not what these cases compare.
    Names names;
    for (const auto& found : list(source, Names{join_path(root, name)})) {
      names.push_back(found.locator.substr(root.size() + 1));
    }
    std::ranges::sort(names);
    return names;
  }

  const std::string root = join_path(directory.path(), "root");
  ProviderRoots roots;
};

// The layouts of all the plugins lie in one tree, so each case also shows that a plugin passes
// over the files of the others.
TEST_F(PluginListing, AnyFileOfASessionSelectsIt) {
  for (const std::string id : {"a", "b"}) {
    for (const auto& name : {id + ".json", id + "/CURRENT", id + "/events.jsonl", "p/chats/" + id + ".jsonl",
                             "w/" + id + "/agents/1/wire.jsonl", "w/" + id + "/agents/2/wire.jsonl"}) {
      create(name);
    }
  }
  create(REPLICA);
  // Several of the paths asked for are never created, such as "b.history.jsonl" and
  // "w/a/state.json": the path alone tells which session is meant. A path inside one agent's
  // directory narrows the choice to that agent, while "w/a/state.json" belongs to the whole
  // session and selects both of its agents.
  const std::tuple<const SourceDescriptor&, std::string_view, Names> cases[] = {
      {cortex::DESCRIPTOR, "a.json", {"a.json"}},
      {cortex::DESCRIPTOR, "b.history.jsonl", {"b.json"}},
      {mistral_vibe::DESCRIPTOR, "a/journal/0000000000000001.jsonl", {"a/CURRENT"}},
      {vtcode::DESCRIPTOR, "b", {"b/events.jsonl"}},
      {vtcode::DESCRIPTOR, "b/notes", {}},
      {qwen_code::DESCRIPTOR, "p", {"p/chats/a.jsonl", "p/chats/b.jsonl"}},
      {qwen_code::DESCRIPTOR, "p/chats/b.jsonl", {"p/chats/b.jsonl"}},
      {kimi::DESCRIPTOR, "w/a/state.json", {"w/a/agents/1/wire.jsonl", "w/a/agents/2/wire.jsonl"}},
      {kimi::DESCRIPTOR, "w/b/agents/2", {"w/b/agents/2/wire.jsonl"}},
      {grok_bot::DESCRIPTOR, "any.blob", {REPLICA}},
  };
  for (const auto& [source, name, expected] : cases) {
    EXPECT_EQ(selected_by(source, name), expected) << source.source << ' ' << name;
    // A path that belongs to no session must select nothing, rather than count as no filter and
    // select everything.
    EXPECT_EQ(selected_by(source, "/elsewhere"), Names()) << source.source;
  }
}

TEST_F(PluginListing, VibeListsASessionWithoutAPointerLast) {
  create("a/notes");
  // A file inside it makes CURRENT a directory, which is there but cannot serve as a pointer.
  create("b/CURRENT/inside");
  create("c/CURRENT");
  const auto found = list(mistral_vibe::DESCRIPTOR);
  ASSERT_EQ(found.size(), 3u);
  // The only session with a proper pointer comes first, though its name sorts last. The hint holds
  // a hash of the root beside the name, so sessions named alike under two roots differ.
  EXPECT_EQ(found[0].session_id_hint, fmt::format("root:{}:c", sha256_hex(root)));
  EXPECT_EQ(found[1].stamp, "missing-CURRENT:");
  EXPECT_EQ(found[2].stamp, "invalid-CURRENT:");
  EXPECT_EQ(list(mistral_vibe::DESCRIPTOR, {}, 1).size(), 1u);
}

TEST_F(PluginListing, CortexRefusesAConversationThatChangedSinceItWasListed) {
  create("s.json", R"({"session_id":"s","created_at":"2026-01-17T09:00:00Z"})");
  const auto found = list(cortex::DESCRIPTOR);
  // Even an empty sidecar that appears after the listing counts as a change, so the candidate
  // found before it is refused instead of read in a state that was never listed.
  create("s.history.jsonl");
  EXPECT_EQ(error_of(cortex::DESCRIPTOR.connector()->read_shallow({roots, store}, nullptr, found.at(0))),
            "CORTEX_CHANGED_DURING_CAPTURE: shallow metadata and sidecar changed; retry");
}

}  // namespace
}  // namespace zarvick
