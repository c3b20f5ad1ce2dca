/*
 * Wraps the system's file calls so that a failed one becomes an error carrying its errno. Calls
 * that take a path go through path_call, which terminates the name, and then system_call, which
 * repeats them after a signal. Descriptors, directory streams, locks and temporary directories
 * belong to objects that release them when they go. On these stand listings, reads and writes of
 * whole files, replacement through a temporary and a rename, and locks that last as long as their
 * FileLock.
 */
#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/environment.h"
#include "base/number.h"
#include "base/path.h"
#include "base/scoped.h"
#include "base/text.h"
#include "base/time.h"

namespace zarvick {
namespace {

// To be called straight after the failed call, since anything in between may overwrite errno.
Failure system_failure() { return fail(Error::from_errno(errno)); }

/// Makes a system call until no signal interrupts it; a negative answer is a failure.
template <class Call>
auto system_call(Call call) -> Result<decltype(call())> {
  while (true) {
    // May run more than once, so a call passed in must bear repeating and keep no count of its own
    // runs.
    const auto answer = call();
    if (answer >= 0) return answer;
    if (errno != EINTR) return system_failure();
  }
}

Result<std::string> terminated(std::string_view path) {
  // The system would stop at the NUL and act on a shorter path: "a\0b" would open "a".
  if (path.contains('\0')) return fail("file name contained an unexpected NUL byte");
  return std::string(path);
}

/// Makes a system call that takes a path.
template <class Call>
Result<void> path_call(std::string_view path, Call call) {
  // A sync looks at every file of every source, so a path that fits is terminated on the stack, not on the heap.
  std::array<char, 256> buffer;
  // Up to 255 bytes fit beside the terminator. Longer paths go on to the heap, and so do those
  // with a NUL, which terminated then refuses.
  if (path.size() < buffer.size() && !path.contains('\0')) {
    std::ranges::copy(path, buffer.begin());
    buffer[path.size()] = '\0';
    TRY(system_call([&] { return call(buffer.data()); }));
    return {};
  }
  const std::string name = TRY(terminated(path));
  TRY(system_call([&] { return call(name.c_str()); }));
  return {};
}

int64_t nanoseconds(timespec time) {
  // Saturates because 64 bits of nanoseconds reach only about 292 years either side of 1970; a
  // stranger time sticks at the limit instead of overflowing.
  return saturating_add<int64_t>(saturating_mul<int64_t>(time.tv_sec, 1'000'000'000), time.tv_nsec);
}

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  return S_ISLNK(mode) ? FileType::Symlink : FileType::Other;
}

FileStat convert(const struct stat& status) {
  // The mask drops the type bits and keeps the permissions with setuid, setgid and sticky: 0100644
  // becomes 0644.
  return {.type = type_of(status.st_mode),
          .permissions = status.st_mode & 07777,
          .device = status.st_dev,
          .inode = status.st_ino,
          .size = static_cast<uint64_t>(status.st_size),
          .mtime_ns = nanoseconds(status.st_mtim),
          .ctime_ns = nanoseconds(status.st_ctim)};
}

// With flags 0 a link at the end of the path is followed; with AT_SYMLINK_NOFOLLOW the link itself
// is described.
Result<FileStat> status_by_path(std::string_view path, int flags) {
  struct stat status;
  TRY(path_call(path, [&](const char* name) { return fstatat(AT_FDCWD, name, &status, flags); }));
  return convert(status);
}

Result<FileStat> status_by_descriptor(const Descriptor& descriptor) {
  struct stat status;
  TRY(system_call([&] { return fstat(descriptor.number(), &status); }));
  return convert(status);
}

// O_CLOEXEC keeps the descriptor out of programs that the process starts. O_NONBLOCK keeps the
// open of a FIFO without a writer from hanging, so callers get to check the type. The permissions
// matter only with O_CREAT, and the umask lessens them.
Result<Descriptor> open_descriptor(std::string_view path, int flags, mode_t permissions = 0666) {
  // path_call drops the call's answer, so the lambda stores the descriptor here on the way.
  int number = -1;
  TRY(path_call(path,
                [&](const char* name) { return number = open(name, flags | O_CLOEXEC | O_NONBLOCK, permissions); }));
  return Descriptor(number);
}

Result<void> write_all(const Descriptor& descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than offered; the loop goes on with the rest.
    bytes.remove_prefix(TRY(system_call([&] { return write(descriptor.number(), bytes.data(), bytes.size()); })));
  }
  return {};
}

/// In calls of at most `IOV_MAX` pieces, each as far as the last one wrote.
Result<void> write_all(const Descriptor& descriptor, std::span<const std::string_view> pieces) {
  std::vector<iovec> vectors;
  for (const auto piece : pieces) {
    // Empty pieces are left out, so each vector has bytes to write. The const_cast is needed
    // because iovec has no const form; writev only reads from it.
    if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  for (size_t first = 0; first < vectors.size();) {
    const auto count = static_cast<int>(std::min<size_t>(vectors.size() - first, IOV_MAX));
    auto written =
        static_cast<size_t>(TRY(system_call([&] { return writev(descriptor.number(), &vectors[first], count); })));
    // Steps over the pieces written in full. With pieces of 5, 3 and 4 bytes and 6 written, it
    // passes the first and leaves 1, so the second goes on from its second byte with 2 bytes left.
    for (; first < vectors.size() && written >= vectors[first].iov_len; ++first) written -= vectors[first].iov_len;
    // Also taken when the last piece is done, so the lines below do not index past the end.
    if (written == 0) continue;
    vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + written;
    vectors[first].iov_len -= written;
  }
  return {};
}

FileType entry_type(const dirent& entry, std::string_view path) {
  // Some file systems leave the type unknown in a listing; only then is a look at the entry itself
  // paid for.
  if (entry.d_type != DT_UNKNOWN) return type_of(DTTOIF(entry.d_type));
  return lstat_path(path).value_or(FileStat{}).type;
}

/// Reads the entries of an open stream, which it closes.
Result<std::vector<DirectoryEntry>> read_entries(DIR* stream, std::string_view directory) {
  const OnExit close_stream([stream] { closedir(stream); });
  std::vector<DirectoryEntry> entries;
  // A null answer means either the end or a failure, and only errno tells which. It is cleared
  // before each call because the body of the loop may have set it.
  while (const dirent* entry = (errno = 0, readdir(stream))) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = join_path(directory, name);
    const FileType type = entry_type(*entry, path);
    entries.push_back({std::string(name), std::move(path), type});
  }
  if (errno != 0) return system_failure();
  // The system gives entries in no fixed order; sorting by name makes the listing repeatable.
  std::ranges::sort(entries, [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

/// An entry whose type the listing leaves unknown is looked at beside the stream, without following a link.
FileType packed_entry_type(DIR* stream, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return type_of(DTTOIF(entry.d_type));
  struct stat status;
  const int answer = fstatat(dirfd(stream), entry.d_name, &status, AT_SYMLINK_NOFOLLOW);
  return answer == 0 ? type_of(status.st_mode) : FileType::Other;
}

/// Reads the entries of an open stream, which it closes, into the listing.
Result<void> read_packed_entries(DIR* stream, PackedListing& listing) {
  const OnExit close_stream([stream] { closedir(stream); });
  // Room for a few dozen entries, which most directories of sessions hold.
  listing.names.reserve(2048);
  listing.entries.reserve(32);
  while (const dirent* entry = (errno = 0, readdir(stream))) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const FileType type = packed_entry_type(stream, *entry);
    // Stores an offset and a length, since a view would dangle when names grows. The offset is
    // taken before the name is appended: "a.txt" and then "bc" give 0 and 5, then 5 and 2. The
    // entries stay in the system's order.
    listing.entries.push_back({static_cast<uint32_t>(listing.names.size()), static_cast<uint32_t>(name.size()), type});
    listing.names += name;
  }
  if (errno != 0) return system_failure();
  return {};
}

Result<Descriptor> open_locked(std::string_view path) {
  Descriptor descriptor = TRY(open_descriptor(path, O_RDWR | O_CREAT));
  // The lock belongs to this opening of the file, so a second opening excludes it even within one
  // process. Without waiting, a held lock fails with EWOULDBLOCK.
  TRY(system_call([&] { return flock(descriptor.number(), LOCK_EX | LOCK_NB); }));
  return descriptor;
}

// Does what it can and ignores failures. Links are unlinked and not followed, so nothing outside
// the tree is removed, and the directory goes last because rmdir needs it empty.
void remove_tree(const std::string& directory) {
  for (const DirectoryEntry& entry : list_directory(directory).value_or(std::vector<DirectoryEntry>())) {
    entry.type == FileType::Directory ? remove_tree(entry.path) : void(unlink(entry.path.c_str()));
  }
  rmdir(directory.c_str());
}

/// The name that the kernel gives an open descriptor: the path with every link resolved, found in one lookup where
/// `realpath` reads each component as a link. Absent where that name is not a plain path (no /proc, a file deleted
/// meanwhile, or one outside the process's root).
std::optional<std::string> name_of_opened(const Descriptor& descriptor) {
  char name[PATH_MAX];
  const std::string link = fmt::format("/proc/self/fd/{}", descriptor.number());
  const ssize_t length = readlink(link.c_str(), name, sizeof name);
  // readlink cuts a long name without saying so, so a full buffer counts as no answer. It does not
  // terminate the name either, hence the explicit length.
  if (length <= 0 || static_cast<size_t>(length) == sizeof name || name[0] != '/') return std::nullopt;
  const std::string_view found(name, static_cast<size_t>(length));
  // A file whose real name ends this way is turned down as well, which only sends canonical_path
  // to realpath.
  if (found.ends_with(" (deleted)")) return std::nullopt;
  return std::string(found);
}

/// "00" to "99", two characters each.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
  std::array<char, 200> pairs{};
  for (size_t pair = 0; pair < 100; ++pair) {
    pairs[2 * pair] = static_cast<char>('0' + pair / 10);
    pairs[2 * pair + 1] = static_cast<char>('0' + pair % 10);
  }
  return pairs;
}();

/// Writes the number's decimal digits so that they end just before `end`, two at a time, and returns their start.
char* write_digits_before(char* end, uint64_t value) {
  // For 1234567 the loop writes 67, 45 and 23 from right to left and leaves 1 for the code below.
  for (; value >= 100; value /= 100) {
    end -= 2;
    std::memcpy(end, &DIGIT_PAIRS[value % 100 * 2], 2);
  }
  // Zero comes here too and is written as "0", so the result has at least one digit.
  if (value < 10) {
    *--end = static_cast<char>('0' + value);
    return end;
  }
  end -= 2;
  std::memcpy(end, &DIGIT_PAIRS[value * 2], 2);
  return end;
}

}  // namespace

std::string file_source_stamp(const FileStat& status) {
  StampBuffer buffer;
  return std::string(file_source_stamp(status, buffer));
}

std::string_view file_source_stamp(const FileStat& status, StampBuffer& buffer) {
  // Written by hand from its end, since every file of every source is stamped at each sync.
  char* const end = buffer.data() + buffer.size();
  // The size is written first because it stands last: the text reads time, colon, size. The buffer
  // must hold 41 characters, two numbers of up to 20 digits and the colon.
  char* start = write_digits_before(end, status.size);
  *--start = ':';
  start = write_digits_before(start, status.stamp_mtime_ns());
  // The view points into the caller's buffer and is good only until that is reused or gone.
  return {start, end};
}

Result<FileStat> stat_path(std::string_view path) { return status_by_path(path, 0); }

Result<FileStat> lstat_path(std::string_view path) { return status_by_path(path, AT_SYMLINK_NOFOLLOW); }

Result<FileBirth> file_birth(std::string_view path) {
#ifdef __linux__
  // One look, so that the birth is that of the file whose number it answers.
  struct statx status {};
  TRY(path_call(path, [&](const char* name) { return statx(AT_FDCWD, name, 0, STATX_INO | STATX_BTIME, &status); }));
  // A file system that keeps no birth time leaves this bit unset, and the birth is then given as
  // 0.
  const bool born = (status.stx_mask & STATX_BTIME) != 0;
  return FileBirth{
      .device = makedev(status.stx_dev_major, status.stx_dev_minor),
      .inode = status.stx_ino,
      .birth_ns = born ? static_cast<uint64_t>(status.stx_btime.tv_sec) * 1'000'000'000 + status.stx_btime.tv_nsec : 0};
#else
  const FileStat status = TRY(stat_path(path));
  return FileBirth{.device = status.device, .inode = status.inode};
#endif
}

// Any failure counts as absence, a denied lookup as well as a link whose target is missing.
bool path_exists(std::string_view path) { return stat_path(path).has_value(); }

bool is_directory(std::string_view path) { return stat_path(path).value_or(FileStat{}).is_directory(); }

bool is_regular_file(std::string_view path) { return stat_path(path).value_or(FileStat{}).is_regular(); }

Result<std::string> canonical_path(std::string_view path) {
  // O_PATH needs no permission to read the file itself and is enough to ask for its name.
  const Descriptor opened = TRY(open_descriptor(path, O_PATH));
  if (auto named = name_of_opened(opened)) return std::move(*named);
  char resolved[PATH_MAX];
  TRY(path_call(path, [&](const char* name) { return realpath(name, resolved) ? 0 : -1; }));
  return resolved;
}

bool paths_name_same_file(std::string_view a, std::string_view b) {
  if (paths_equal(a, b)) return true;
  // The first result is tested on its own because two absent values compare equal, and two missing
  // files would otherwise pass for the same one.
  const auto canonical = ok(canonical_path(a));
  return canonical && canonical == ok(canonical_path(b));
}

Result<std::string> read_link(std::string_view path) {
  char target[PATH_MAX];
  ssize_t length = 0;
  TRY(path_call(path, [&](const char* name) { return length = readlink(name, target, sizeof target); }));
  return std::string(target, static_cast<size_t>(length));
}

Result<std::string> current_directory() {
  char directory[PATH_MAX];
  if (!getcwd(directory, sizeof directory)) return system_failure();
  return directory;
}

Result<std::vector<DirectoryEntry>> list_directory(std::string_view directory) {
  DIR* stream = nullptr;
  TRY(path_call(directory, [&](const char* name) { return (stream = opendir(name)) ? 0 : -1; }));
  return read_entries(stream, directory);
}

Result<std::optional<PackedListing>> list_directory_packed(std::string_view directory) {
  auto opened = open_descriptor(directory, O_RDONLY | O_DIRECTORY);
  // A missing path and one that is no directory are ordinary answers without a listing; other
  // failures, such as a denied open, stay errors.
  if (!opened && (opened.error().is(ErrorKind::NotFound) || opened.error().os_error() == ENOTDIR)) {
    return std::nullopt;
  }
  Descriptor descriptor = TRY(std::move(opened));
  // Taken before the entries are read and from the same descriptor, so a change made during the
  // listing can show as a later time at the next look.
  PackedListing listing{.status = TRY(status_by_descriptor(descriptor))};
  // Until this succeeds the Descriptor still owns the number and closes it on failure; after it,
  // both would close it, hence the release.
  DIR* stream = fdopendir(descriptor.number());
  if (!stream) return system_failure();
  descriptor.release();  // The stream closes it.
  TRY(read_packed_entries(stream, listing));
  return listing;
}

Result<Descriptor> open_directory_for_lookup(std::string_view directory) {
  return open_descriptor(directory, O_PATH | O_DIRECTORY);
}

Result<FileStat> stat_in_directory(const Descriptor& directory, std::string_view name) {
  struct stat status;
  // The name is looked up relative to the open directory, and a link is followed. An absolute name
  // would ignore the directory.
  TRY(path_call(name, [&](const char* entry) { return fstatat(directory.number(), entry, &status, 0); }));
  return convert(status);
}

Result<std::vector<std::string>> list_subdirectories(std::string_view directory) {
  std::vector<std::string> paths;
  auto entries = TRY(unless_not_found(list_directory(directory)));
  if (!entries) return paths;
  for (auto& entry : *entries) {
    // A link that leads to a directory counts as one; only links cost the extra look.
    if (entry.type == FileType::Directory || (entry.type == FileType::Symlink && is_directory(entry.path))) {
      paths.push_back(std::move(entry.path));
    }
  }
  return paths;
}

Descriptor& Descriptor::operator=(Descriptor other) noexcept {
  // The old number moves into the parameter, whose destructor closes it.
  std::swap(number_, other.number_);
  return *this;
}

Descriptor::~Descriptor() {
  if (number_ >= 0) close(number_);
}

namespace {

/// The inode's generation where the file system answers it; else the birth time in nanoseconds where it keeps one.
uint64_t generation_by_descriptor(const Descriptor& descriptor) {
#ifdef __linux__
  // The system writes an int where the header says long.
  long generation = 0;
  if (ioctl(descriptor.number(), FS_IOC_GETVERSION, &generation) == 0) return static_cast<uint32_t>(generation);
  struct statx status {};
  if (statx(descriptor.number(), "", AT_EMPTY_PATH, STATX_BTIME, &status) == 0 && (status.stx_mask & STATX_BTIME)) {
    return static_cast<uint64_t>(status.stx_btime.tv_sec) * 1'000'000'000 + status.stx_btime.tv_nsec;
  }
#endif
  (void)descriptor;
  return 0;
}

FileLife life_of(const Descriptor& descriptor, const FileStat& status) {
  return {.device = status.device, .inode = status.inode, .generation = generation_by_descriptor(descriptor)};
}

}  // namespace

Result<File> File::open(std::string_view path) {
  Descriptor descriptor = TRY(open_descriptor(path, O_RDONLY | O_NOCTTY));
  // Asked of the open descriptor and not of the path, so the checks below concern the very file
  // that will be read.
  const FileStat status = TRY(status_by_descriptor(descriptor));
  if (status.is_directory()) return fail(Error::from_errno(EISDIR));
  if (!status.is_regular()) return fail("{} is not a regular file", utf8_lossy(path));
  return File(std::move(descriptor), status);
}

Result<FileStat> File::status() const { return status_by_descriptor(descriptor_); }

FileLife File::life() const { return life_of(descriptor_, status_); }

Result<size_t> File::read_at(uint64_t offset, char* buffer, size_t size) const {
  size_t filled = 0;
  while (filled < size) {
    const auto position = static_cast<off_t>(offset + filled);
    const ssize_t count =
        TRY(system_call([&] { return pread(descriptor_.number(), buffer + filled, size - filled, position); }));
    // Only the end of the file stops the loop early, so a count below size means that the end was
    // reached. pread takes its own position and leaves the descriptor's alone.
    if (count == 0) break;
    filled += static_cast<size_t>(count);
  }
  return filled;
}

Result<std::string> File::read(uint64_t offset, uint64_t limit) const {
  // Asking for a byte more than was there at the open shows whether the file has grown since.
  uint64_t wanted = saturating_sub(status_.size, offset) + 1;
  std::string bytes;
  while (bytes.size() < limit) {
    const size_t filled = bytes.size();
    const size_t room = std::min(wanted, limit - filled);
    Result<size_t> count = size_t{0};
    // Without filling the room with zeros first, which costs as much as reading it.
    bytes.resize_and_overwrite(filled + room, [&](char* buffer, size_t) {
      // A failed read keeps the bytes gathered before it, and its error leaves through count,
      // since the callback can return only a length.
      count = read_at(offset + filled, buffer + filled, room);
      return filled + count.value_or(0);
    });
    if (TRY(std::move(count)) < room) break;
    // Asks next for as much as is held, which doubles it. A file of 100 bytes asks for 101, gets
    // 100 and is done; one grown to 300 reads 101, 101 and then 98.
    wanted = bytes.size();
  }
  return bytes;
}

Result<std::string> read_file(std::string_view path, uint64_t limit) { return TRY(File::open(path)).read(0, limit); }

Result<std::string> read_whole_within(const File& file, std::string_view path, uint64_t limit) {
  const auto refuse = [&] { return fail("{} holds more than {} MiB", utf8_lossy(path), limit >> 20); };
  // Refused before any byte is read when the size at the open is already too large.
  if (file.status_at_open().size > limit) return refuse();
  // A byte past the limit tells a file that has grown since it was opened.
  std::string bytes = TRY(file.read(0, saturating_add(limit, uint64_t{1})));
  if (bytes.size() > limit) return refuse();
  return bytes;
}

Result<std::string> read_file_within(std::string_view path, uint64_t limit) {
  return read_whole_within(TRY(File::open(path)), path, limit);
}

Result<std::string> read_text_file(std::string_view path) {
  std::string text = TRY(read_file(path));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Result<void> write_file(std::string_view path, std::string_view bytes) {
  // The file is emptied first, so others can see it empty or half written; replace_file swaps in a
  // finished one.
  return write_all(TRY(open_descriptor(path, O_WRONLY | O_CREAT | O_TRUNC)), bytes);
}

Result<void> write_file(std::string_view path, std::span<const std::string_view> pieces) {
  return write_all(TRY(open_descriptor(path, O_WRONLY | O_CREAT | O_TRUNC)), pieces);
}

Result<void> write_new_file(std::string_view path, std::string_view bytes, uint32_t permissions) {
  // O_EXCL makes the open fail if the name is taken, even by a link that leads nowhere.
  return write_all(TRY(open_descriptor(path, O_WRONLY | O_CREAT | O_EXCL, permissions)), bytes);
}

Result<void> set_permissions(std::string_view path, uint32_t permissions) {
  return path_call(path, [&](const char* name) { return chmod(name, permissions); });
}

Result<void> create_directories(std::string_view path) {
  if (path.empty()) return {};
  // The directory itself is tried first, so one whose parent exists costs a single call. With only
  // a present, a/b/c fails, a/b is made, and a/b/c is tried again.
  const auto create = [&] { return path_call(path, [](const char* name) { return mkdir(name, 0777); }); };
  Result<void> created = create();
  if (!created && created.error().is(ErrorKind::NotFound)) {
    // A path without a parent gives the empty one, which counts as made and ends the recursion.
    TRY(create_directories(parent_path(path).value_or("")));
    created = create();
  }
  // mkdir also fails when the directory is there, perhaps made by another process meanwhile; that
  // is a success, while a plain file of that name keeps the error.
  return created || is_directory(path) ? Result<void>() : created;
}

Result<void> rename_file(std::string_view from, std::string_view to) {
  // path_call terminates only one name, so the other is made ready here.
  const std::string target = TRY(terminated(to));
  return path_call(from, [&](const char* name) { return rename(name, target.c_str()); });
}

Result<void> remove_file(std::string_view path) { return path_call(path, unlink); }

namespace {

/// Has `write` fill the temporary, made or emptied, and renames it over `path`; the temporary goes when either fails.
Result<void> replace_through(std::string_view path, std::string_view temporary,
                             const std::function<Result<void>(const Descriptor&)>& write) {
  auto written = [&]() -> Result<void> {
    // The descriptor is closed before the rename. The temporary must lie on the same file system
    // as the path, since a rename cannot cross over.
    TRY(write(TRY(open_descriptor(temporary, O_WRONLY | O_CREAT | O_TRUNC))));
    return rename_file(temporary, path);
  }();
  // The failure to remove is dropped, so the caller hears of the one that came first.
  if (!written) (void)remove_file(temporary);
  return written;
}

}  // namespace

Result<void> replace_file(std::string_view path, std::string_view temporary, std::span<const std::string_view> pieces) {
  return replace_through(path, temporary, [&](const Descriptor& descriptor) { return write_all(descriptor, pieces); });
}

Result<void> overwrite_telling_its_life(std::string_view path,
                                        const std::function<std::string(const FileLife&)>& bytes) {
  // A link leads to a file that is not this one's to write, whose life is not the path's either.
  const Descriptor descriptor = TRY(open_descriptor(path, O_RDWR | O_NOCTTY | O_NOFOLLOW));
  struct stat raw;
  TRY(system_call([&] { return fstat(descriptor.number(), &raw); }));
  const FileStat status = convert(raw);
  if (!status.is_regular()) return fail("{} is not a regular file", utf8_lossy(path));
  // Nor is a file that has another name: it is also a file elsewhere, another store's note perhaps.
  if (raw.st_nlink > 1) return fail("{} has another name", utf8_lossy(path));
  std::string text = bytes(life_of(descriptor, status));
  // The file is written in place and not shortened, so spaces cover what is left of the old text:
  // 10 new bytes over 16 old ones get 6 spaces.
  if (text.size() < status.size) text.append(status.size - text.size(), ' ');
  for (size_t done = 0; done < text.size();) {
    done += TRY(system_call(
        [&] { return pwrite(descriptor.number(), text.data() + done, text.size() - done, static_cast<off_t>(done)); }));
  }
  return {};
}

Result<std::optional<FileLock>> FileLock::try_acquire(std::string_view path) {
  auto descriptor = open_locked(path);
  // EWOULDBLOCK means that the lock is held elsewhere and gives an absent value; other failures
  // are passed on as errors.
  if (!descriptor && descriptor.error().os_error() == EWOULDBLOCK) return std::nullopt;
  return FileLock(TRY(std::move(descriptor)));
}

Result<void> replace_file_telling_its_life(std::string_view path, std::string_view temporary,
                                           const std::function<std::string(const FileLife&)>& bytes) {
  return replace_through(path, temporary, [&](const Descriptor& descriptor) -> Result<void> {
    // The life is that of the temporary, whose inode the rename keeps, so the text names the file
    // that will stand at the path.
    return write_all(descriptor, bytes(life_of(descriptor, TRY(status_by_descriptor(descriptor)))));
  });
}

Result<void> overwrite_with_zeros(std::string_view path, uint64_t size) {
  const Descriptor descriptor = TRY(open_descriptor(path, O_WRONLY | O_NOCTTY));
  const FileStat status = TRY(status_by_descriptor(descriptor));
  if (!status.is_regular()) return fail("{} is not a regular file", utf8_lossy(path));
  // Bounded by the file's size so that the write does not lengthen it: 4096 asked of a file of 100
  // bytes writes 100 zeros.
  const std::string zeros(std::min(size, status.size), '\0');
  for (size_t done = 0; done < zeros.size();) {
    done += TRY(system_call([&] {
      return pwrite(descriptor.number(), zeros.data() + done, zeros.size() - done, static_cast<off_t>(done));
    }));
  }
  return {};
}

Result<FileLock> FileLock::wait_on_existing(std::string_view path, const std::function<bool()>& given_up) {
  // Most holders let go within a millisecond; one that keeps the lock for seconds is looked at less often.
  constexpr int64_t FIRST_PAUSE_MICROSECONDS = 1000;
  constexpr int64_t LONGEST_PAUSE_MICROSECONDS = 20'000;
  // Without O_CREAT a missing file is an error. Reading is enough, since flock does not ask for
  // write access.
  Descriptor descriptor = TRY(open_descriptor(path, O_RDONLY));
  // The pauses run 1, 2, 4, 8 and 16 ms and then stay at 20 ms.
  for (int64_t pause = FIRST_PAUSE_MICROSECONDS; flock(descriptor.number(), LOCK_EX | LOCK_NB) != 0;) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return system_failure();
    // Asked only after a failed try, so a free lock is taken even when the caller was about to
    // give up. The error carries EWOULDBLOCK, by which it can be told.
    if (given_up()) return fail(Error::from_errno(EWOULDBLOCK));
    sleep_microseconds(pause);
    pause = std::min(pause * 2, LONGEST_PAUSE_MICROSECONDS);
  }
  return FileLock(std::move(descriptor));
}

bool FileLock::held_at(std::string_view path) const {
  const auto held = status_by_descriptor(descriptor_);
  const auto named = stat_path(path);
  // If the file was removed or replaced, the lock rests on an inode that the path no longer names,
  // and a newcomer would lock another file. Device and inode together show this.
  return held && named && held->device == named->device && held->inode == named->inode;
}

FileLock::~FileLock() {
  // Closing is not enough: a child between fork and exec shares the descriptor and would keep the lock.
  if (descriptor_.number() >= 0) flock(descriptor_.number(), LOCK_UN);
}

Result<bool> byte_locked_by_other_process(std::string_view path, uint64_t offset, uint64_t length) {
  // By the POSIX rule, closing any descriptor of a file drops the fcntl locks that the process
  // holds on it, so the caller must hold none on this one.
  const Descriptor descriptor = TRY(open_descriptor(path, O_RDONLY));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  // F_GETLK only asks. A write lock conflicts with read and write locks alike, so either kind held
  // by another process is found; without one the system sets the type to F_UNLCK.
  TRY(system_call([&] { return fcntl(descriptor.number(), F_GETLK, &lock); }));
  return lock.l_type != F_UNLCK;
}

Result<TemporaryDirectory> TemporaryDirectory::create() {
  std::string path = join_path(env_path_if_set("TMPDIR").value_or("/tmp"), "zarvick-XXXXXX");
  // mkdtemp replaces the six X's in the string itself and makes the directory for this user alone.
  if (!mkdtemp(path.data())) return system_failure();
  return TemporaryDirectory(std::move(path));
}

TemporaryDirectory::~TemporaryDirectory() {
  // An empty path marks an object with nothing to remove.
  if (!path_.empty()) remove_tree(path_);
}

}  // namespace zarvick
