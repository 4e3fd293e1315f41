// The program's own file area. Every file the game writes lives there:
// $XDG_DATA_HOME/hookpop (else ~/.local/share/hookpop), or --data-dir.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace hp {

std::string default_data_dir();
// The full path of a file of the data area; names are plain file names, never paths.
std::string data_path(const std::string& data_dir, const std::string& name);
bool ensure_dir(const std::string& dir);
// Write a whole file so that a crash leaves either the old or the new content:
// a temporary file beside it, then a rename. Temporary files that an earlier,
// crashed write left behind are removed first.
bool write_file_atomic(const std::string& path, const std::string& content);
// Writes a file that must be new, as atomically: false with `exists` set when
// the name is taken (by another game even between a check and the write), so
// the caller can pick the next name; nothing is ever replaced.
bool write_new_file_atomic(const std::string& path, const std::string& content, bool& exists);
// The same, with the temporary file filled by `fill` (given its path).
bool replace_file_atomic(const std::string& path, const std::function<bool(const std::string&)>& fill);
// An output someone names on the command line (a dump, a screenshot): a new or
// regular file is replaced atomically; a FIFO, a device or a symbolic link is
// written through in place, never replaced by a plain file.
bool write_output_file(const std::string& path, const std::function<bool(const std::string&)>& fill);
bool write_output_file(const std::string& path, const std::string& content);
// Reads a whole regular file of at most max_bytes. A device, a FIFO, a folder
// or a file larger than its kind can be is refused without reading it (a
// symbolic link to /dev/zero must not fill the memory); `why`, when given,
// says what was wrong in words a player can act on.
constexpr size_t default_file_cap = 64u << 20;
// What each kind of file can be at most: the largest scene is a few kB, the
// longest endless run recorded a few hundred kB.
constexpr size_t scene_file_cap = 1u << 20;
constexpr size_t replay_file_cap = 16u << 20;
constexpr size_t ini_file_cap = 16u << 20;
bool read_file(const std::string& path, std::string& out, size_t max_bytes = default_file_cap,
               std::string* why = nullptr);
// Why a plain read_file failed, for a message: "PATH: is a folder, not a file" or "PATH: cannot read".
std::string cannot_read(const std::string& path);
bool file_exists(const std::string& path);

// An advisory lock held for its lifetime on a lock file (made if missing), so
// that two games on one data folder take turns at a read-then-write. Without
// the lock (a read-only folder) it holds nothing and the caller goes on.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
bool delete_file(const std::string& path);

}  // namespace hp
