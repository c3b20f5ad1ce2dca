// A plugin that may be handed only the files that changed since its last clean sweep must leave the store and its
// stamps as a sweep of every file would.

#include <gtest/gtest.h>

#include <functional>

#include "base/file.h"
#include "base/path.h"
#include "ingest/sync_state.h"
#include "providers/registry.h"
#include "source/sweep.h"
#include "source/table.h"
#include "support/store_content.h"
#include "support/test_store.h"

namespace zarvick {
namespace {

using Paths = std::vector<std::string>;

// The second is padded to two digits, so 3 gives "2026-01-05T09:00:03.000Z". Keep it between 0 and
// 59, or the text is no valid time.
std::string pi_time(int second) { return fmt::format("2026-01-05T09:00:{:02}.000Z", second); }

// The parent is the full path of the parent's file, not its session id. An empty parent leaves the
// key out altogether instead of writing an empty string.
std::string pi_header(std::string_view id, int second, std::string_view parent = {}) {
  const auto lineage = parent.empty() ? std::string() : fmt::format(R"(,"parentSession":"{}")", parent);
  return fmt::format(R"({{"type":"session","version":3,"id":"{}","cwd":"/src","timestamp":"{}"{}}})", id,
                     pi_time(second), lineage);
}

// One number gives the time, the id and the link: second 2 becomes "e2" with the parent "e1", and
// second 1 gets a null parent. The link is computed and not looked up, so a chain needs
// consecutive seconds.
std::string pi_message(int second, std::string_view role, std::string_view text) {
  const auto parent = second > 1 ? fmt::format(R"("e{}")", second - 1) : std::string("null");
  return fmt::format(
      R"({{"type":"message","id":"e{}","parentId":{},"timestamp":"{}","message":{{"role":"{}","content":[{{"type":"text","text":"{}"}}]}}}})",
      second, parent, pi_time(second), role, text);
}

// The role fills both the record's type and the message's role. The uuid joins session and second,
// as in "qa-1", so a second must not be used twice in one session.
std::string qoder_message(std::string_view session, int second, std::string_view role, std::string_view text) {
  return fmt::format(
      R"({{"type":"{2}","sessionId":"{0}","uuid":"{0}-{1}","entrypoint":"cli","version":"1.1.12","cwd":"/src",)"
      R"("timestamp":"2026-01-06T09:00:{1:02}.000Z","message":{{"role":"{2}","content":"{3}"}}}})",
      session, second, role, text);
}

// The last record ends in a newline too, so text appended later starts on a line of its own.
std::string lines(std::initializer_list<std::string> records) {
  std::string text;
  for (const auto& record : records) text.append(record).append("\n");
  return text;
}

/// A source's root with a few sessions in it, and the changes a sync may meet.
struct SourceRoot {
  std::string root;

  std::string file(std::string_view name) const { return join_path(root, name); }
  void write(std::string_view name, const std::string& text) const {
    // Some cases write into directories that do not exist yet, such as "other/" or "p/1_main/",
    // and writing the file there would fail without this.
    must(create_directories(parent_path(file(name)).value()));
    must(write_file(file(name), text));
  }
  // The file is read whole and written anew, so it must already exist.
  void append(std::string_view name, const std::string& text) const { write(name, must(read_file(file(name))) + text); }
};

/// Pi: two sessions, and a parent whose subagent lies in the directory named after the parent's file.
void seed_pi(const SourceRoot& home) {
  home.write("p/1_a.jsonl", lines({pi_header("a", 0), pi_message(1, "user", "alpha")}));
  home.write("p/1_b.jsonl", lines({pi_header("b", 0), pi_message(1, "user", "beta")}));
  home.write("p/1_main.jsonl",
             lines({pi_header("main", 0), pi_message(1, "user", "main"), pi_message(2, "assistant", "main answer")}));
  home.write("p/1_main/1_sub.jsonl",
             lines({pi_header("sub", 3, home.file("p/1_main.jsonl")), pi_message(4, "user", "delegated")}));
}

void seed_qoder(const SourceRoot& home) {
  home.write("proj/a.jsonl", lines({qoder_message("qa", 1, "user", "alpha")}));
  home.write("proj/b.jsonl", lines({qoder_message("qb", 1, "user", "beta")}));
}

// One case of the test. The seed is laid down before the first sweeps, and apply runs between them
// and the second ones. Both are plain function pointers, so their lambdas can capture nothing and
// are handed the home instead.
struct Change {
  std::string_view name;
  std::string_view source;
  void (*seed)(const SourceRoot&);
  /// Changes the home and answers the files that changed.
  Paths (*apply)(const SourceRoot&);
};

const Change CHANGES[] = {
    {"a line appended", "pi", seed_pi,
     [](const SourceRoot& home) {
       home.append("p/1_a.jsonl", lines({pi_message(2, "assistant", "alpha answer")}));
       return Paths{home.file("p/1_a.jsonl")};
     }},
    {"a new file", "pi", seed_pi,
     [](const SourceRoot& home) {
       home.write("p/1_c.jsonl", lines({pi_header("c", 0), pi_message(1, "user", "gamma")}));
       return Paths{home.file("p/1_c.jsonl")};
     }},
    {"a fork whose parent did not change", "pi", seed_pi,
     [](const SourceRoot& home) {
       // The fork repeats the parent's two messages and then adds its own at second 11. Its answer
       // leaves out 1_main.jsonl, so the narrowed sweep has to place the fork without being told
       // of the parent's file.
       home.write("p/1_fork.jsonl",
                  lines({pi_header("fork", 10, home.file("p/1_main.jsonl")), pi_message(1, "user", "main"),
                         pi_message(2, "assistant", "main answer"), pi_message(11, "user", "and tea?")}));
       return Paths{home.file("p/1_fork.jsonl")};
     }},
    {"a subagent whose parent did not change", "pi", seed_pi,
     [](const SourceRoot& home) {
       // Just the subagent's file is answered, although its header and its directory both point to
       // 1_main.jsonl.
       home.append("p/1_main/1_sub.jsonl", lines({pi_message(5, "assistant", "done")}));
       return Paths{home.file("p/1_main/1_sub.jsonl")};
     }},
    {"a filtered file that is gone", "pi", seed_pi,
     [](const SourceRoot& home) {
       must(remove_file(home.file("p/1_b.jsonl")));
       // The path is answered although nothing lies there any more, since a narrowed sweep can
       // learn of the removal only from its filter.
       return Paths{home.file("p/1_b.jsonl")};
     }},
    {"a line appended", "qoder", seed_qoder,
     [](const SourceRoot& home) {
       home.append("proj/a.jsonl", lines({qoder_message("qa", 2, "assistant", "alpha answer")}));
       return Paths{home.file("proj/a.jsonl")};
     }},
    {"a new file", "qoder", seed_qoder,
     [](const SourceRoot& home) {
       home.write("other/c.jsonl", lines({qoder_message("qc", 1, "user", "gamma")}));
       return Paths{home.file("other/c.jsonl")};
     }},
    {"a filtered file that is gone", "qoder", seed_qoder,
     [](const SourceRoot& home) {
       must(remove_file(home.file("proj/a.jsonl")));
       return Paths{home.file("proj/a.jsonl")};
     }},
};

/// A store with its own sync state, swept by one source.
struct Replica : TemporaryStore {
  // The state file lies in the replica's own directory, so the stamps of two replicas never mix.
  SyncState state = SyncState::load(join_path(directory.path(), "state.json"), {});

  /// Answers the sessions that the sweep read again or withdrew.
  SessionSet sweep(const SourceDescriptor& source, const ProviderRoots& roots, PathFilter filter = {}) {
    SweepProblems problems;
    const SweepScope scope;
    SweepContext context{store, state, roots, scope, problems, std::move(filter)};
    // The phases run in their listed order on one context, so they share the filter and the
    // problems they report.
    for (const auto& phase : source.sweep->phases) must(phase.run(context));
    // Without this, two sweeps that failed alike could pass for two that agree.
    EXPECT_EQ(problems.count, 0u);
    return problems.sessions;
  }
};

TEST(ChangedFiles, ASweepOfTheFilesThatChangedLeavesWhatASweepOfEveryFileLeaves) {
  for (const auto& change : CHANGES) {
    // Names such as "a new file" occur for both sources, so the trace needs the source as well.
    SCOPED_TRACE(fmt::format("{}: {}", change.source, change.name));
    const auto& source = *find_source_descriptor(builtin_sources(), change.source);
    ASSERT_TRUE(source.sweep->sweeps_changed_files);
    const TemporaryDirectory directory = must(TemporaryDirectory::create());
    const SourceRoot home{join_path(directory.path(), "root")};
    const ProviderRoots roots{.home = {directory.path()}, .plugins = {{std::string(change.source), {{home.root}}}}};
    change.seed(home);
    Replica whole;
    Replica changed;
    // Both replicas first sweep everything. The narrowed sweep relies on this clean start, because
    // it says nothing about files outside its filter.
    whole.sweep(source, roots);
    changed.sweep(source, roots);
    const std::string before = content_of(whole.store);

    const Paths filter = change.apply(home);
    // The two sweeps share nothing but the files on disk, so it does not matter which argument is
    // evaluated first.
    EXPECT_EQ(changed.sweep(source, roots, filter), whole.sweep(source, roots));
    // Guards against an empty proof: had the change not reached the store, the next comparison
    // would hold without showing anything.
    EXPECT_NE(content_of(whole.store), before);
    EXPECT_EQ(content_of(changed.store), content_of(whole.store));
    // The section is named after the source, as in "pi_file_stamps". Equal stamps matter beyond
    // equal content, because later sweeps decide by them what to read.
    const auto section = fmt::format("{}_file_stamps", change.source);
    EXPECT_EQ(changed.state[section], whole.state[section]);
  }
}

}  // namespace
}  // namespace zarvick
