/*
 * Runs the file, lock, child process, environment and error code helpers against the real system
 * rather than against fakes. The file and lock tests build what they need in a temporary directory
 * of their own, so no test depends on what another left behind. Results are unwrapped with must
 * where success is expected, and failures are compared by kind or by exact text, which makes those
 * texts part of what is checked. Tests that depend on variables first install an EnvironmentScope,
 * and it has to stay alive while the calls under test run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <tuple>

#include "base/cancellation.h"
#include "base/environment.h"
#include "base/error_code.h"
#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"
#include "support/result.h"

namespace zarvick {
namespace {

Environment environment_of(std::vector<std::string> entries) {
  return std::make_shared<const std::vector<std::string>>(std::move(entries));
}

TEST(File, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string fifo = join_path(directory.path(), "x.jsonl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nothing ever opens the other end of this FIFO, so a plain blocking open for reading would hang
  // here instead of failing.
  EXPECT_EQ(error_of(read_file(fifo)), fifo + " is not a regular file");
  EXPECT_TRUE(read_file(fifo + "x").error().is(ErrorKind::NotFound));
  // Here the FIFO stands where a directory should be. The system reports that differently from a
  // missing name, and the two must not be merged into NotFound.
  EXPECT_FALSE(read_file(fifo + "/x").error().is(ErrorKind::NotFound));
}

TEST(File, StampsEveryTimeAndSizeInDecimal) {
  constexpr int64_t LATEST = std::numeric_limits<int64_t>::max();
  constexpr uint64_t LARGEST = std::numeric_limits<uint64_t>::max();
  // The numbers sit where the count of digits changes (0, 9, 10, 99, 100, 1000) and at the upper
  // ends of both types. The last case is the longest stamp possible, 19 digits, a colon and 20
  // digits, which is 40 characters that StampBuffer must have room for. A time before the epoch is
  // stamped as 0, as the case of -1 shows.
  const std::tuple<int64_t, uint64_t, std::string_view> CASES[] = {
      {0, 0, "0:0"},
      {-1, 9, "0:9"},
      {10, 99, "10:99"},
      {100, 1000, "100:1000"},
      {1'767'000'000'123'456'789, 12'345, "1767000000123456789:12345"},
      {LATEST, LARGEST, "9223372036854775807:18446744073709551615"},
  };
  for (const auto& [mtime_ns, size, stamp] : CASES) {
    const FileStat status{.size = size, .mtime_ns = mtime_ns};
    StampBuffer buffer;
    // The overload that writes into the caller's buffer and the one without a buffer must agree on
    // every case.
    EXPECT_EQ(file_source_stamp(status, buffer), stamp);
    EXPECT_EQ(file_source_stamp(status), stamp);
  }
}

TEST(File, NamesAPathOfAnyLengthAndRefusesANul) {
  const auto directory = must(TemporaryDirectory::create());
  // A short path is terminated on the stack, a long one on the heap.
  const std::string long_name(250, 'n');
  // A name of 250 bytes makes the path long while staying below the 255 bytes that common file
  // systems allow for one name.
  for (const std::string& path : {join_path(directory.path(), "f"), join_path(directory.path(), long_name)}) {
    must(write_file(path, "abc"));
    EXPECT_EQ(must(stat_path(path)).size, 3U);
    // The file exists, and a C string would end at the NUL, so without the check the call would
    // quietly succeed on the shorter name.
    EXPECT_EQ(error_of(stat_path(path + '\0')), "file name contained an unexpected NUL byte");
  }
}

TEST(File, WritesPiecesOneAfterAnotherBeyondTheLimitOfOneCall) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string path = join_path(directory.path(), "pieces");
  std::vector<std::string> texts;
  // On Linux one vectored write takes at most 1024 pieces, so 3000 of them need several calls.
  // Every seventh piece is empty, which checks that pieces of no length do not upset the count of
  // what has been written.
  for (int piece = 0; piece < 3000; ++piece) texts.push_back(piece % 7 == 0 ? "" : std::to_string(piece) + ",");
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());
  must(write_file(path, pieces));
  EXPECT_EQ(must(read_file(path)), join(texts, ""));
}

TEST(File, ReadsWhatWasAppendedAfterTheOpen) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string path = join_path(directory.path(), "grows");
  must(write_file(path, "ab"));
  const File file = must(File::open(path));
  must(write_file(path, "abcdefghij"));
  // The file held 2 bytes when it was opened. Reading from offset 1 must go on to the end as it is
  // now, not to the size seen at the open; with a length of 4 it stops after "bcde".
  EXPECT_EQ(must(file.read(1)), "bcdefghij");
  EXPECT_EQ(must(file.read(1, 4)), "bcde");
}

// A note written by a rename keeps the life that it tells; a copy is another file, and so is a file that took the
// inode number of a removed one, which file systems hand out again at once.
TEST(File, TellsItsLifeThroughARenameAndApartFromACopyOrALaterFileOfItsNumber) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string path = join_path(directory.path(), "note");
  const auto life_text = [](const FileLife& life) {
    return std::to_string(life.device) + " " + std::to_string(life.inode) + " " + std::to_string(life.generation);
  };
  // The text depends on the life of the very file that will hold it, so it can be made only once
  // the file beside the path exists. The rename then moves that file into place without changing
  // its inode.
  must(replace_file_telling_its_life(path, path + ".next", life_text));
  const FileLife written = must(File::open(path)).life();
  EXPECT_EQ(must(read_file(path)), life_text(written));
  EXPECT_FALSE(path_exists(path + ".next"));

  must(write_file(path + ".copy", must(read_file(path))));
  EXPECT_NE(must(File::open(path + ".copy")).life(), written);

  int reused = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The File is a temporary and is gone before the removal. A descriptor kept open would hold
    // the inode, and its number could not be handed out again.
    const FileLife earlier = must(File::open(path)).life();
    must(remove_file(path));
    must(write_file(path, "later"));
    const FileLife later = must(File::open(path)).life();
    // A new number already tells the two files apart, so only a reused one puts the generation to
    // the test. Whether reuse happens depends on the file system, which is why the count is
    // recorded and not asserted.
    if (later.inode != earlier.inode) continue;
    ++reused;
    EXPECT_NE(later.generation, earlier.generation) << "inode " << later.inode;
  }
  RecordProperty("inode numbers reused", reused);
}

// Written over where it is, a file keeps its life, and what it held past the new text reads as spaces.
TEST(File, TellsItsLifeWrittenOverWhereItIs) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string path = join_path(directory.path(), "note");
  // Writing over needs a file that is there already; a missing one is reported and not created.
  EXPECT_TRUE(overwrite_telling_its_life(path, [](const FileLife&) { return "x"; }).error().is(ErrorKind::NotFound));
  must(write_file(path, "a longer text than the next\n"));
  const FileLife before = must(File::open(path)).life();
  FileLife told;
  must(overwrite_telling_its_life(path, [&](const FileLife& life) {
    told = life;
    return std::string("short\n");
  }));
  EXPECT_EQ(told, before);
  EXPECT_EQ(must(File::open(path)).life(), before);
  // The old text has 28 bytes and the new one 6, so 22 spaces cover the rest.
  EXPECT_EQ(must(read_file(path)), "short\n" + std::string(22, ' '));
  // Now the new text is longer than the 28 bytes in place, so the file grows and nothing is left
  // to cover.
  must(overwrite_telling_its_life(path, [](const FileLife&) { return std::string(40, 'y'); }));
  EXPECT_EQ(must(read_file(path)), std::string(40, 'y'));
}

// A link in the place of the file is not written through, and the file that it leads to stays as it was; replaced, the
// link becomes a file of its own.
TEST(File, WritesNothingWhereALinkLeads) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string target = join_path(directory.path(), "elsewhere");
  const std::string path = join_path(directory.path(), "note");
  must(write_file(target, "kept as it is\n"));
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  const auto text = [](const FileLife&) { return std::string("written\n"); };
  EXPECT_FALSE(overwrite_telling_its_life(path, text));
  EXPECT_EQ(must(read_file(target)), "kept as it is\n");
  must(replace_file_telling_its_life(path, path + ".next", text));
  // lstat looks at the name itself, so this fails if the link is still there, even though it leads
  // to a regular file.
  EXPECT_TRUE(must(lstat_path(path)).is_regular());
  EXPECT_EQ(must(read_file(path)), "written\n");
  EXPECT_EQ(must(read_file(target)), "kept as it is\n");
}

// A file with a second name is as much the file of that name: it is not written over where it is, and keeps its bytes
// under both; replaced, the path becomes a file of its own, and the other name keeps the file that it was.
TEST(File, WritesNothingOverAFileOfTwoNames) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string other_name = join_path(directory.path(), "elsewhere");
  const std::string path = join_path(directory.path(), "note");
  must(write_file(path, "kept as it is\n"));
  ASSERT_EQ(link(path.c_str(), other_name.c_str()), 0);
  const auto text = [](const FileLife&) { return std::string("written\n"); };
  EXPECT_FALSE(overwrite_telling_its_life(path, text));
  EXPECT_EQ(must(read_file(path)), "kept as it is\n");
  EXPECT_EQ(must(read_file(other_name)), "kept as it is\n");
  must(replace_file_telling_its_life(path, path + ".next", text));
  EXPECT_EQ(must(read_file(path)), "written\n");
  EXPECT_EQ(must(read_file(other_name)), "kept as it is\n");
  const auto links = [](const std::string& name) {
    struct stat status {};
    EXPECT_EQ(stat(name.c_str(), &status), 0) << name;
    return status.st_nlink;
  };
  // The rename took one of the two names away from the old file, which leaves each file with a
  // single name.
  EXPECT_EQ(links(path), 1U);
  EXPECT_EQ(links(other_name), 1U);
}

TEST(FileLock, ExcludesASecondHolderInTheSameProcess) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string path = join_path(directory.path(), "lock");
  auto first = must(FileLock::try_acquire(path));
  // The outer must passes because a lock held elsewhere is no error; it comes back as an empty
  // result. Locks that belong to the whole process would let this second attempt through.
  EXPECT_FALSE(must(FileLock::try_acquire(path)));
  first.reset();
  EXPECT_TRUE(must(FileLock::try_acquire(path)));
}

TEST(FileLock, WaitsForItsHolderHoweverLongUntilGivenUp) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string path = join_path(directory.path(), "lock");
  // Waiting does not create the lock file, so a missing one ends the wait at once.
  EXPECT_TRUE(FileLock::wait_on_existing(path, [] { return false; }).error().is(ErrorKind::NotFound));
  must(write_file(path, ""));
  auto holder = must(FileLock::try_acquire(path));

  // Longer than the longest pause between two looks: the waiter must look again, and not give up on its own.
  std::atomic<int> looks = 0;
  // The holder lets go only after the waiter has looked 20 times. Until the join, this thread
  // alone touches the holder, and the count is atomic because both threads use it.
  std::thread letting_go([&] {
    while (looks < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    holder.reset();
  });
  // The callback counts the look and then returns false, which means keep waiting; returning true
  // gives up.
  const auto waited = FileLock::wait_on_existing(path, [&] { return ++looks, false; });
  letting_go.join();
  EXPECT_TRUE(waited.has_value());
  EXPECT_GE(looks, 20);

  int left = 3;
  // The lock is held by the first waiter's result, so only the callback can end this wait. It
  // counts 3 down to 0 and gives up on the third look.
  EXPECT_EQ(FileLock::wait_on_existing(path, [&] { return --left == 0; }).error().text(),
            "Resource temporarily unavailable");
  EXPECT_EQ(left, 0);
  EXPECT_FALSE(must(FileLock::try_acquire(path))) << "the first waiter holds it still";
}

TEST(Command, DrainsBothOutputsAndSeesOnlyTheThreadsEnvironment) {
  const EnvironmentScope environment(environment_of({"PATH=/usr/bin:/bin", "A=1", "B=2"}));
  // The child writes 300000 bytes to its error output before anything else, more than a pipe
  // usually holds. A parent that read standard output to its end first would leave both sides
  // waiting for each other. B is removed and C added for this command alone, and HOME is empty
  // because the scope's entries take the place of the process's own.
  const auto output = must(run_command({
      .arguments = {"sh", "-c", "head -c 300000 /dev/zero >&2; echo \"$A,$B,$C,$HOME,$PWD\"; exit 3"},
      .directory = "/",
      .environment = {{"B", std::nullopt}, {"C", "3"}},
  }));
  EXPECT_EQ(output.out, "1,,3,,/\n");
  EXPECT_EQ(output.err.size(), 300'000u);
  // A nonzero exit code is part of the output, not a failure of the call.
  EXPECT_EQ(output.exit_code, 3);
}

TEST(Command, EndsWithinItsTimeoutAlsoAfterClosingItsOutput) {
  const EnvironmentScope environment(environment_of({"PATH=/usr/bin:/bin"}));
  using std::chrono::milliseconds;
  // The second script closes both outputs and lives on, so the end of the pipes must not be taken
  // for the end of the process: the wait for its exit has to keep to the timeout as well. The
  // third ends in time and keeps its output.
  for (const char* script : {"sleep 60", "exec >&- 2>&-; sleep 60", "echo ready; exit 0"}) {
    const auto started = std::chrono::steady_clock::now();
    const auto output = run_command({.arguments = {"sh", "-c", script}, .timeout = milliseconds(300)});
    // Ten seconds leave room for a slow machine and are still far below the 60 seconds of the
    // sleeping scripts.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << script;
    if (std::string_view(script).starts_with("echo")) {
      EXPECT_EQ(must(output).out, "ready\n");
    } else {
      EXPECT_EQ(error_of(output), "sh did not end within 300 ms") << script;
    }
  }
}

TEST(Environment, ProtectsFoldersOnlyOnRequest) {
  const EnvironmentScope environment(environment_of({"USERPROFILE=/home/u"}));
  EXPECT_FALSE(is_protected_home_folder("/home/u/Documents"));
  const SkipProtectedFoldersScope skip(true);
  EXPECT_TRUE(is_protected_home_folder("/home/u/Desktop/project"));
  // The home folder itself is not protected, the folder names are matched with their case, and
  // "/home/uu" only shares its first letters with the home.
  for (const auto path : {"/home/u", "/home/u/documents", "/home/uu/Desktop"})
    EXPECT_FALSE(is_protected_home_folder(path));
}

TEST(ErrorCode, ComesOnlyFromTheOutermostMessage) {
  using enum NativeErrorCode;
  // A code counts only if it is known, stands at the very start and is followed by a colon and a
  // space; otherwise the fallback is used and the message stays whole. Added context moves a code
  // away from the start, so it no longer counts. Cancellation is still recognised under two layers
  // of context.
  const std::tuple<Error, NativeErrorCode, std::string_view> CASES[] = {
      {Error("INVALID_ARGUMENT: a: b"), InvalidArgument, "a: b"},
      {Error("INVALID_ARGUMENT:a"), DatabaseQueryFailed, "INVALID_ARGUMENT:a"},
      {Error("SYNC_FAILED: a"), DatabaseQueryFailed, "SYNC_FAILED: a"},
      {Error("SESSION_NOT_FOUND: a").context("reading"), DatabaseQueryFailed, "reading: SESSION_NOT_FOUND: a"},
      {capture_cancelled().context("a").context("b"), Cancelled, "b: a: local capture cancelled"},
  };
  for (const auto& [error, code, message] : CASES) {
    const CodedError coded = classify_core_error(error, DatabaseQueryFailed);
    EXPECT_EQ(coded.code, code);
    EXPECT_EQ(coded.message, message);
  }
}

}  // namespace
}  // namespace zarvick
