#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The file system. Errors are the system's own, without the path: callers add the context they need.
// Only ENOENT is `ErrorKind::NotFound`, and a NUL in a path is an error.

namespace zarvick {

enum class FileType { Regular, Directory, Symlink, Other };

struct FileStat {
  FileType type = FileType::Other;
  uint32_t permissions = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;  ///< Negative before the epoch.
  int64_t ctime_ns = 0;

  bool is_regular() const { return type == FileType::Regular; }
  bool is_directory() const { return type == FileType::Directory; }
  /// A pipe, a socket or a device: no file that an assistant writes.
  bool is_special() const { return type == FileType::Other; }
  /// As stamps record it: 0 before the epoch.
  uint64_t stamp_mtime_ns() const { return mtime_ns < 0 ? 0 : static_cast<uint64_t>(mtime_ns); }
  /// Absent before the epoch.
  std::optional<int64_t> mtime_ms() const { return mtime_ns < 0 ? std::nullopt : std::optional(mtime_ns / 1'000'000); }

  bool operator==(const FileStat&) const = default;
};

/// "{modification time in nanoseconds}:{size}".
std::string file_source_stamp(const FileStat& status);
/// Room for such a stamp: each number has at most 20 digits.
using StampBuffer = std::array<char, 48>;
/// The same text, written into the buffer, for a caller that only reads it.
std::string_view file_source_stamp(const FileStat& status, StampBuffer& buffer);

/// Follows symbolic links.
Result<FileStat> stat_path(std::string_view path);
/// Does not follow a final symbolic link.
Result<FileStat> lstat_path(std::string_view path);

/// The file at a path by its device and inode number, and when it was born, in nanoseconds (0 where the file system
/// keeps no birth time): a file that took a freed inode number was born after the one that had it, as far as the file
/// system's clock tells, which may step by some milliseconds.
struct FileBirth {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t birth_ns = 0;
};

/// Follows symbolic links. Opens nothing, so it may look at a database that SQLite holds open in this process.
Result<FileBirth> file_birth(std::string_view path);

/// These follow links and answer false on any error.
bool path_exists(std::string_view path);
bool is_directory(std::string_view path);
bool is_regular_file(std::string_view path);

/// Absolute, with every link resolved. The file must exist.
Result<std::string> canonical_path(std::string_view path);
/// Whether the two paths are equal, or lead to one existing file by their links.
bool paths_name_same_file(std::string_view a, std::string_view b);
Result<std::string> read_link(std::string_view path);
Result<std::string> current_directory();

struct DirectoryEntry {
  std::string name;
  std::string path;  ///< The directory joined with the name.
  FileType type;     ///< Of the entry itself: a link is not followed.
};

/// Every entry but "." and "..", sorted by name.
Result<std::vector<DirectoryEntry>> list_directory(std::string_view directory);
/// An entry of a `PackedListing`, whose name is `names.substr(name_at, name_size)`.
struct PackedEntry {
  uint32_t name_at;
  uint32_t name_size;
  FileType type;  ///< Of the entry itself: a link is not followed.
};
/// A directory's status and entries, with every name but "." and ".." end to end in one buffer, in the order that the
/// system lists them: for a walk over many files, which would otherwise allocate two strings for each.
struct PackedListing {
  FileStat status;
  std::string names;
  std::vector<PackedEntry> entries;
};

/// The directory's status and entries, both through one descriptor. Absent when the path does not exist or is no
/// directory.
Result<std::optional<PackedListing>> list_directory_packed(std::string_view directory);
/// The paths of the directory's own subdirectories and links to directories, sorted. None when it does not exist.
Result<std::vector<std::string>> list_subdirectories(std::string_view directory);

/// Owns a file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int number = -1) : number_(number) {}
  Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  Descriptor& operator=(Descriptor other) noexcept;
  ~Descriptor();

  int number() const { return number_; }
  /// Gives the descriptor up without closing it.
  int release() { return std::exchange(number_, -1); }

 private:
  int number_;
};

/// A directory, open only to look entries up in it (`O_PATH`): a look at each of many of its entries then spares the
/// walk of the directory's own path.
Result<Descriptor> open_directory_for_lookup(std::string_view directory);
/// As `stat_path` of the directory joined with the name: a final link is followed.
Result<FileStat> stat_in_directory(const Descriptor& directory, std::string_view name);

/// What tells a file from every other one, earlier or later, on any file system: its device and inode number, and the
/// inode's generation where the file system keeps one (else the file's birth time, else 0), which a new file that takes
/// a freed inode number does not share. A copy, a backup put back, and a disk mounted under another device number are
/// other files.
struct FileLife {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t generation = 0;

  bool operator==(const FileLife&) const = default;
};

/// A regular file, open for reading at any offset from any thread.
/// Never open a database with it: closing the file would drop the locks that SQLite holds on it in this process.
class File {
 public:
  /// Never blocks: a FIFO or a device is "{path} is not a regular file", a directory EISDIR.
  static Result<File> open(std::string_view path);

  /// The status when the file was opened.
  const FileStat& status_at_open() const { return status_; }
  Result<FileStat> status() const;
  /// Which file this is, for as long as it lives: see `FileLife`.
  FileLife life() const;

  /// Fills `buffer`, or less of it only at the end of the file; answers the number of bytes.
  Result<size_t> read_at(uint64_t offset, char* buffer, size_t size) const;
  /// From `offset` to the end of the file, but at most `limit` bytes.
  Result<std::string> read(uint64_t offset = 0, uint64_t limit = UINT64_MAX) const;

 private:
  File(Descriptor descriptor, FileStat status) : descriptor_(std::move(descriptor)), status_(status) {}

  Descriptor descriptor_;
  FileStat status_;
};

/// The first `limit` bytes of a regular file.
Result<std::string> read_file(std::string_view path, uint64_t limit = UINT64_MAX);
/// The whole of an open file, which may hold at most `limit` bytes: a larger one is refused as
/// "{path} holds more than {limit in MiB} MiB", without reading it.
Result<std::string> read_whole_within(const File& file, std::string_view path, uint64_t limit);
Result<std::string> read_file_within(std::string_view path, uint64_t limit);
/// The whole file, which must be UTF-8.
Result<std::string> read_text_file(std::string_view path);

/// Creates or truncates the file.
Result<void> write_file(std::string_view path, std::string_view bytes);
/// Creates or truncates the file, which then holds the pieces one after another, written without copying them together.
Result<void> write_file(std::string_view path, std::span<const std::string_view> pieces);
/// Fails with EEXIST when the name is taken, even by a link.
Result<void> write_new_file(std::string_view path, std::string_view bytes, uint32_t permissions = 0666);
Result<void> set_permissions(std::string_view path, uint32_t permissions);
/// Creates the directory and its missing ancestors; the empty path creates nothing.
Result<void> create_directories(std::string_view path);
Result<void> rename_file(std::string_view from, std::string_view to);
/// Writes the pieces to `temporary` and renames it over `path`, so that a reader finds the old file or the new one and
/// never a part of either. The temporary goes when either step fails.
Result<void> replace_file(std::string_view path, std::string_view temporary, std::span<const std::string_view> pieces);
/// As `replace_file`, with the bytes made from the life of the temporary, which the rename keeps.
Result<void> replace_file_telling_its_life(std::string_view path, std::string_view temporary,
                                           const std::function<std::string(const FileLife&)>& bytes);
/// Writes the bytes made from the life of the regular file at `path` over its start, with spaces over the rest of what
/// it held, in one write: the file keeps its life, and frees no inode. For a small file that is written only under a
/// lock, and is read whole under it, or by its words. NotFound where no file is there; fails, writing nothing, where
/// the path is a symbolic link or the file has another name (a hard link), which a caller replaces.
Result<void> overwrite_telling_its_life(std::string_view path,
                                        const std::function<std::string(const FileLife&)>& bytes);
Result<void> remove_file(std::string_view path);
/// Writes zeros over the first `size` bytes of a regular file that is there, or over the whole of a shorter one.
Result<void> overwrite_with_zeros(std::string_view path, uint64_t size);

/// An exclusive `flock` on a lock file, which is created when missing and never removed.
class FileLock {
 public:
  /// Absent when someone else holds the lock.
  static Result<std::optional<FileLock>> try_acquire(std::string_view path);
  /// Waits for the lock on a file that is there, however long its holder keeps it, until `given_up` answers true;
  /// creates none. NotFound when none is, and EWOULDBLOCK once given up.
  static Result<FileLock> wait_on_existing(std::string_view path, const std::function<bool()>& given_up);

  /// Whether `path` still names the locked file, which another holder may have removed or replaced meanwhile.
  bool held_at(std::string_view path) const;

  FileLock(FileLock&&) = default;
  ~FileLock();

 private:
  explicit FileLock(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  Descriptor descriptor_;
};

/// Whether another process holds a `fcntl` lock on any of the `length` bytes from `offset` of the file that a write
/// lock would conflict with; NotFound when no file is there. Closing the file drops every such lock of this process on
/// it: never ask it of a file that SQLite may hold locked in this process.
Result<bool> byte_locked_by_other_process(std::string_view path, uint64_t offset, uint64_t length = 1);

/// A private directory under `TMPDIR` (else /tmp), removed with all it holds.
class TemporaryDirectory {
 public:
  static Result<TemporaryDirectory> create();

  TemporaryDirectory(TemporaryDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~TemporaryDirectory();

  const std::string& path() const { return path_; }

 private:
  explicit TemporaryDirectory(std::string path) : path_(std::move(path)) {}

  std::string path_;
};

}  // namespace zarvick
