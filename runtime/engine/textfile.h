// Plain text files of the data area, as the service client uses them: open,
// read line by line or write, close. Each file is read whole at opening, so
// a reader never sees a half-written line of a later writer.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

namespace hp {

class TextFile {
 public:
  enum class Mode { read, write, append };
  // Null when the file cannot be opened (a missing file for reading).
  static std::unique_ptr<TextFile> open(const std::string& path, Mode mode);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // The current line without its line end; then moves to the next line.
  std::string read_line();
  bool eof() const;
  void write_string(const std::string& s);
  void write_line_end();
  // Flushes a written file; false when the data did not reach the disk.
  bool close();

 private:
  TextFile() = default;
  Mode mode_ = Mode::read;
  std::string content_;
  std::size_t pos_ = 0;
  std::FILE* out_ = nullptr;
  bool failed_ = false;
};

bool text_file_exists(const std::string& path);
bool text_file_delete(const std::string& path);
// Append one line (opened, written and closed again).
bool text_file_append_line(const std::string& path, const std::string& line);

}  // namespace hp
