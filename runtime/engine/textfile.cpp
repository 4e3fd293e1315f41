/*
 * Reads a text file line by line from a copy in memory, or writes through a stdio handle and
 * remembers any failure until close() reports it.
 */
#include "textfile.h"

#include "files.h"

namespace hp {

std::unique_ptr<TextFile> TextFile::open(const std::string& path, Mode mode) {
  std::unique_ptr<TextFile> f(new TextFile());
  f->mode_ = mode;
  if (mode == Mode::read) {
    if (!read_file(path, f->content_)) return nullptr;
    return f;
  }
  f->out_ = std::fopen(path.c_str(), mode == Mode::write ? "wb" : "ab");
  if (!f->out_) return nullptr;
  return f;
}

TextFile::~TextFile() { close(); }

std::string TextFile::read_line() {
  // The end of the text also gives an empty string, so a caller needs eof() to tell it from a
  // blank line.
  if (mode_ != Mode::read || pos_ >= content_.size()) return {};
  std::size_t end = content_.find('\n', pos_);
  std::size_t next = end == std::string::npos ? content_.size() : end + 1;
  if (end == std::string::npos) end = content_.size();
  std::size_t stop = end;
  // Drops the CR of a CRLF end. In "ab\r\ncd" end is 3 and stop becomes 2, giving "ab", and the
  // next read starts at 4.
  if (stop > pos_ && content_[stop - 1] == '\r') --stop;
  std::string line = content_.substr(pos_, stop - pos_);
  pos_ = next;
  return line;
}

bool TextFile::eof() const { return mode_ != Mode::read || pos_ >= content_.size(); }

void TextFile::write_string(const std::string& s) {
  if (out_ && !s.empty() && std::fwrite(s.data(), 1, s.size(), out_) != s.size()) failed_ = true;
}

void TextFile::write_line_end() { write_string("\n"); }

bool TextFile::close() {
  // A repeated call, such as the destructor's after an explicit close, only repeats the earlier
  // result.
  if (!out_) return !failed_;
  if (std::fclose(out_) != 0) failed_ = true;
  out_ = nullptr;
  return !failed_;
}

bool text_file_exists(const std::string& path) { return file_exists(path); }

bool text_file_delete(const std::string& path) { return delete_file(path); }

bool text_file_append_line(const std::string& path, const std::string& line) {
  auto f = TextFile::open(path, TextFile::Mode::append);
  if (!f) return false;
  f->write_string(line);
  f->write_line_end();
  // Write errors were stored in failed_, so this one result covers both writes and the flush.
  return f->close();
}

}  // namespace hp
