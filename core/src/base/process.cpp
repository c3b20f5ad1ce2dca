/*
 * Runs a program and collects what it prints. run_command opens two pipes, spawn starts the child
 * with their write ends as its outputs, drain reads until both close, and wait_for reaps the
 * child. One deadline, fixed before the start, covers both the reading and the waiting. When the
 * deadline or the output limit cuts the run short, the child is killed and then waited for before
 * the error is returned.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/scoped.h"
#include "base/text.h"

namespace zarvick {
namespace {

struct Pipe {
  Descriptor reader;
  Descriptor writer;
};

Result<Pipe> open_pipe() {
  int ends[2];
  // Close-on-exec keeps these ends out of other children started meanwhile, which would hold the
  // pipe open. The copies that dup2 makes for the child do not carry the flag.
  if (pipe2(ends, O_CLOEXEC) != 0) return fail(Error::from_errno(errno));
  return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

/// `posix_spawnp` would search the live environment's PATH, which another thread may be changing.
Result<std::string> find_program(const std::string& program) {
  // Left as it is, so a relative path is resolved by the child, after its change to the command's
  // directory.
  if (program.contains('/')) return program;
  const std::string search_path = env_var("PATH").value_or("/bin:/usr/bin");
  for (const std::string_view directory : split(search_path, ":")) {
    // Made absolute here because the child changes directory before it executes the program, and a
    // relative PATH entry would then lead elsewhere.
    std::string candidate = absolute_normalized_path(join_path(directory, program));
    if (is_regular_file(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return fail(Error::from_errno(ENOENT));
}

std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> entries = *thread_environment();
  for (const auto& [name, value] : command.environment) {
    // With the "=" included, a change to "PATH" leaves "PATH_X" alone.
    const std::string prefix = name + '=';
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (value) entries.push_back(prefix + *value);
  }
  return entries;
}

/// The null-terminated list that `exec` takes, pointing into `texts`.
Result<std::vector<char*>> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) {
    // A C string ends at its first NUL, so the child would get a shortened text.
    if (text.contains('\0')) return fail("nul byte found in provided data");
    pointers.push_back(const_cast<char*>(text.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

/// Node ignores and blocks signals that a child must see as usual. A child with a timeout leads a process group of its
/// own, so that what it starts ends with it.
void set_attributes(posix_spawnattr_t& attributes, bool own_group) {
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    // Group 0 means a new group numbered like the child itself, which lets run_command kill it as
    // -child.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
}

// Takes the write ends by value so that the parent's do not outlive the call: while one stayed
// open, drain would never see the end of the pipe.
Result<pid_t> spawn(const Command& command, Descriptor out, Descriptor err) {
  // Must outlive the posix_spawn call, since environment_list only points into these strings.
  const std::vector<std::string> environment = child_environment(command);
  const auto argument_list = TRY(pointers_to(command.arguments));
  const auto environment_list = TRY(pointers_to(environment));
  const std::string program = TRY(find_program(command.arguments.at(0)));
  if (command.directory && command.directory->contains('\0')) return fail("nul byte found in provided data");

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  const OnExit release([&] {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  });
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.number(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.number(), STDERR_FILENO);
  if (command.directory) posix_spawn_file_actions_addchdir_np(&actions, command.directory->c_str());
  set_attributes(attributes, command.timeout.has_value());

  pid_t child = 0;
  const int error =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argument_list.data(), environment_list.data());
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) return fail(Error::from_errno(error));
  return child;
}

/// Appends what the pipe holds now, and stops watching it at its end.
void read_available(pollfd& pipe, std::string& collected) {
  if (pipe.revents == 0) return;
  char buffer[16 * 1024];
  const ssize_t count = read(pipe.fd, buffer, sizeof buffer);
  if (count > 0) collected.append(buffer, static_cast<size_t>(count));
  // poll skips a negative descriptor and clears its revents, and drain stops once both are
  // negative.
  if (count == 0 || (count < 0 && errno != EINTR)) pipe.fd = -1;
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// What `poll` takes: -1 for no deadline, else the milliseconds left, rounded up.
int poll_timeout(const Deadline& deadline) {
  if (!deadline) return -1;
  // Rounding up keeps 0 for a deadline that has passed: 0.4 ms left gives 1, not 0, which drain
  // and wait_for take as time up.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

enum class Drained { Closed, TimedOut, Overflowed };

/// Reads both pipes at once, so that a child never blocks on the one that is not being read, until both are closed,
/// the deadline comes or one of them has given more than `limit` bytes.
Drained drain(Descriptor out, Descriptor err, const Deadline& deadline, size_t limit, CommandOutput& output) {
  pollfd pipes[] = {{out.number(), POLLIN, 0}, {err.number(), POLLIN, 0}};
  while (pipes[0].fd >= 0 || pipes[1].fd >= 0) {
    const int timeout = poll_timeout(deadline);
    if (timeout == 0) return Drained::TimedOut;
    const int ready = poll(pipes, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    read_available(pipes[0], output.out);
    read_available(pipes[1], output.err);
    // Checked after each read of at most 16 KiB, so neither text grows far beyond the limit.
    if (output.out.size() > limit || output.err.size() > limit) return Drained::Overflowed;
  }
  return Drained::Closed;
}

/// The child's status, or nothing when the deadline came first.
Result<std::optional<int>> wait_for(pid_t child, const Deadline& deadline) {
  int status = 0;
  for (;;) {
    // Without a deadline this blocks until the child ends. With one, it returns 0 at once while
    // the child runs, and the loop asks again every 5 ms; the deadline is looked at only after
    // that, so a child that has already ended still yields its status.
    const pid_t ended = waitpid(child, &status, deadline ? WNOHANG : 0);
    if (ended == child) return status;
    if (ended < 0 && errno != EINTR) return fail(Error::from_errno(errno));
    if (ended == 0 && poll_timeout(deadline) == 0) return std::nullopt;
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Result<CommandOutput> run_command(const Command& command) {
  Pipe out = TRY(open_pipe());
  Pipe err = TRY(open_pipe());
  const Deadline deadline =
      command.timeout ? Deadline(std::chrono::steady_clock::now() + *command.timeout) : std::nullopt;
  const pid_t child = TRY(spawn(command, std::move(out.writer), std::move(err.writer)));
  CommandOutput output;
  const Drained drained = drain(std::move(out.reader), std::move(err.reader), deadline, command.output_limit, output);
  std::optional<int> status;
  // Closed pipes do not prove that the child has ended, since it may close its outputs and run on;
  // the deadline therefore still applies.
  if (drained == Drained::Closed) status = TRY(wait_for(child, deadline));
  if (!status) {
    kill(command.timeout ? -child : child, SIGKILL);
    // A killed child stays a zombie until it is waited for. No deadline is needed after SIGKILL.
    TRY(wait_for(child, std::nullopt));
    if (drained == Drained::Overflowed) {
      return fail("{} wrote more than {} bytes", command.arguments.at(0), command.output_limit);
    }
    // The timeout is present here: without one there is no deadline, so neither drain nor wait_for
    // can run out of time.
    return fail("{} did not end within {} ms", command.arguments.at(0), command.timeout->count());
  }
  if (WIFEXITED(*status)) output.exit_code = WEXITSTATUS(*status);
  return output;
}

int process_id() { return getpid(); }

unsigned available_processors() {
  // The affinity mask counts only the processors this process may run on, not all that the machine
  // has.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
}

}  // namespace zarvick
