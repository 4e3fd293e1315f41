/*
 * Chooses the data directory, builds paths inside it, and reads, replaces, tests and deletes files
 * through POSIX and stdio calls that report failure as false.
 */
#include "files.h"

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
  if (xdg && *xdg) return std::string(xdg) + "/hookpop";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/hookpop";
  return "./hookpop-data";
}

std::string data_path(const std::string& data_dir, const std::string& name) {
  // Only plain names: a name that climbs out of the area stays inside it.
  std::string clean;
  // Separators become underscores, so "../x" turns into ".._x" and names a plain file.
  for (char c : name) clean += (c == '/' || c == '\\') ? '_' : c;
  if (clean.empty() || clean == "." || clean == "..") clean = "_";
  return data_dir + "/" + clean;
}

bool ensure_dir(const std::string& dir) {
  if (dir.empty()) return false;
  std::string path;
  std::stringstream ss(dir);
  std::string part;
  if (dir[0] == '/') path = "/";
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    path += part;
    // EEXIST also comes back when a plain file has that name, so the stat at the end checks that
    // the result really is a directory.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    path += "/";
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_file_atomic(const std::string& path, const std::string& content) {
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within one file system. Until then the old content stays whole.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // The call stands before "&& ok" so that it runs even after an earlier failure; otherwise the
  // file could stay open.
  ok = (std::fflush(f) == 0) && ok;
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  // An empty file sets the fail bit of ss, which is not tested, so it gives empty text and true.
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool delete_file(const std::string& path) { return std::remove(path.c_str()) == 0; }

}  // namespace hp
