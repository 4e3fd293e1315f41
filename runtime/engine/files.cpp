/*
 * Handles the files on disk: where data is kept, reading with a size limit, writing, and a lock
 * between processes. Replacing writes fill a temporary file beside the target and then move it
 * into place, so readers of the name find either the old content or the new one. Failures come
 * back as false, or as a reason text when reading, and not as exceptions of its own.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hp {

std::string default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A variable that is set but empty counts as unset.
  if (xdg && *xdg) return std::string(xdg) + "/hookpop";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/hookpop";
  return "./hookpop-data";
}

std::string data_path(const std::string& data_dir, const std::string& name) {
  // Only plain names: a name that climbs out of the area stays inside it.
  std::string clean;
  // Separators become underscores, so "../x" turns into ".._x", a single name inside the folder.
  for (char c : name) clean += (c == '/' || c == '\\') ? '_' : c;
  // These names would mean the folder itself or its parent, so they become "_".
  if (clean.empty() || clean == "." || clean == "..") clean.assign(1, '_');
  return data_dir + "/" + clean;
}

bool ensure_dir(const std::string& dir) {
  if (dir.empty()) return false;
  std::string path;
  std::stringstream ss(dir);
  std::string part;
  // The empty part before a leading slash is skipped in the loop, so the root has to be put back
  // here or the path would become relative.
  if (dir[0] == '/') path.assign(1, '/');
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    path += part;
    // Creates one level at a time: "/a/b" makes "/a", then "/a/b". A level that already exists is
    // fine.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    path += "/";
  }
  struct stat st;
  // EEXIST is also reported for a plain file of that name, so the result is checked to be a
  // folder.
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

std::string temp_prefix(const std::string& path) { return path + ".tmp"; }

// A crash between creating and renaming the temporary file leaves it behind,
// named by the process that made it. Ours and those of processes that are
// gone are removed; a live writer's is left alone.
void remove_stale_temps(const std::string& path) {
  size_t slash = path.rfind('/');
  // For a file directly under the root, the slash itself is kept as the folder.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string prefix = temp_prefix(slash == std::string::npos ? path : path.substr(slash + 1));
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* ent = readdir(d)) {
    std::string name = ent->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string digits = name.substr(prefix.size());
    // Only names ending in a process number count, such as "a.ini.tmp123" for "a.ini". Nine digits
    // at most keep the number within pid_t and stol from throwing.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 sends nothing and only tests whether the process exists. Only ESRCH means it is
    // gone; a refusal for lack of permission means it is alive.
    if (pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH)) unlink((dir + "/" + name).c_str());
  }
  closedir(d);
}

bool write_whole(const std::string& path, const std::string& content, bool sync) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // The call stands before && so that it runs even after an earlier failure; otherwise the file
  // could stay open. Buffered data may fail to be written only at the flush or close, so those
  // results count too.
  ok = (std::fflush(f) == 0) && ok;
  if (sync) ok = (fsync(fileno(f)) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace

// The fill callback writes to the temporary path it is given and returns whether that worked. The
// temporary file is in the target's folder because rename cannot cross file systems. Its name
// depends only on the path and process, so two threads must not replace the same path at once.
bool replace_file_atomic(const std::string& path, const std::function<bool(const std::string&)>& fill) {
  remove_stale_temps(path);
  std::string tmp = temp_prefix(path) + std::to_string(getpid());
  if (!fill(tmp) || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool write_file_atomic(const std::string& path, const std::string& content) {
  // Synced to disk before the rename, so that a crash does not leave the new name on content that
  // was never stored.
  return replace_file_atomic(path, [&](const std::string& tmp) { return write_whole(tmp, content, true); });
}

// Creates the file only if the name is free. exists becomes true only when the name was taken,
// which tells that case from other failures.
bool write_new_file_atomic(const std::string& path, const std::string& content, bool& exists) {
  exists = false;
  remove_stale_temps(path);
  std::string tmp = temp_prefix(path) + std::to_string(getpid());
  if (!write_whole(tmp, content, true)) {
    std::remove(tmp.c_str());
    return false;
  }
  // link() refuses a name that exists, where rename() would replace it.
  const bool ok = link(tmp.c_str(), path.c_str()) == 0;
  // errno has to be read before the remove below, which may change it.
  if (!ok) exists = errno == EEXIST;
  // After a successful link the content has two names, and this takes away only the temporary one.
  std::remove(tmp.c_str());
  return ok;
}

bool write_output_file(const std::string& path, const std::function<bool(const std::string&)>& fill) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link, device or pipe is written in place; a
  // rename would replace it with a regular file.
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return false;
    return fill(path);
  }
  return replace_file_atomic(path, fill);
}

bool write_output_file(const std::string& path, const std::string& content) {
  // Output is not synced, unlike the files of write_file_atomic.
  return write_output_file(path, [&](const std::string& target) { return write_whole(target, content, false); });
}

bool read_file(const std::string& path, std::string& out, size_t max_bytes, std::string* why) {
  auto refuse = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  // Non-blocking, so that opening a FIFO nobody writes does not hang; the
  // checks are made on what was opened, not on the name.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(errno == ENOENT ? "cannot read (no such file)" : "cannot read");
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return refuse("cannot read");
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return refuse(S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file");
  }
  // Refuses an oversized file by its reported size before reading any of it.
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    close(fd);
    return refuse("is " + std::to_string(st.st_size) + " bytes; at most " + std::to_string(max_bytes) + " are read");
  }
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return refuse("cannot read");
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the cap too.
    if (text.size() + static_cast<size_t>(n) > max_bytes) {
      close(fd);
      return refuse("is larger than the " + std::to_string(max_bytes) + " bytes that are read");
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Assigned only on success, so a failed read leaves the caller's string as it was.
  out = std::move(text);
  return true;
}

std::string cannot_read(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + ": is a folder, not a file";
  return path + ": cannot read";
}

bool file_exists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file counts, while a folder does not.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Waits until the lock is free, retrying when a signal interrupts. If opening or locking fails,
// fd_ is negative and no lock is held. O_CLOEXEC keeps a program started meanwhile from inheriting
// the descriptor and holding the lock on. The lock file itself stays on disk.
FileLock::FileLock(const std::string& path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    close(fd_);
    fd_ = -1;
    return;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing lets the lock go
}

bool delete_file(const std::string& path) { return std::remove(path.c_str()) == 0; }

}  // namespace hp
