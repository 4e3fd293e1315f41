// An INI file of the data area, opened, read or written and closed at each
// access. Closing a changed file replaces it atomically.
#pragma once
#include <memory>
#include <string>

namespace hp {

class IniFile {
 public:
  explicit IniFile(const std::string& path);  // a missing or unreadable file reads as empty
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  double read_real(const std::string& section, const std::string& key, double def) const;
  std::string read_string(const std::string& section, const std::string& key, const std::string& def) const;
  void write_real(const std::string& section, const std::string& key, double v);
  void write_string(const std::string& section, const std::string& key, const std::string& v);
  bool key_exists(const std::string& section, const std::string& key) const;
  bool section_exists(const std::string& section) const;
  void delete_key(const std::string& section, const std::string& key);
  void delete_section(const std::string& section);
  // The whole document as INI text.
  std::string text() const;
  // Saves if changed; returns false when the write failed (the old file stays).
  bool close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hp
