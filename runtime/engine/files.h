// The program's own file area. Every file the game writes lives there:
// $XDG_DATA_HOME/hookpop (else ~/.local/share/hookpop), or --data-dir.
#pragma once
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
// The same, with the temporary file filled by `fill` (given its path).
bool replace_file_atomic(const std::string& path, const std::function<bool(const std::string&)>& fill);
// An output someone names on the command line (a dump, a screenshot): a new or
// regular file is replaced atomically; a FIFO, a device or a symbolic link is
// written through in place, never replaced by a plain file.
bool write_output_file(const std::string& path, const std::function<bool(const std::string&)>& fill);
bool write_output_file(const std::string& path, const std::string& content);
// The whole file; false when it cannot be read or is a folder.
bool read_file(const std::string& path, std::string& out);
// Why read_file failed, for a message: "PATH: is a folder, not a file" or "PATH: cannot read".
std::string cannot_read(const std::string& path);
bool file_exists(const std::string& path);
bool delete_file(const std::string& path);

}  // namespace hp
