/*
 * Keeps an INI document in memory between loading and saving. The constructor parses the whole
 * file once, reads and edits then work on the parsed copy, and edits set a dirty mark. Closing,
 * explicitly or through the destructor, writes the text back if that mark is set. A file that was
 * there but could not be read is marked too, so its content is not replaced by a document that
 * began empty.
 */
#include "ini.h"

#define SI_NO_CONVERSION  // values are UTF-8 bytes, passed through as they are
#include <SimpleIni.h>

#include <cstdlib>

#include "files.h"
#include "value.h"

namespace hp {

struct IniFile::Impl {
  std::string path;
  CSimpleIniA ini{true, false, false};  // UTF-8, single keys, no multi-line
  bool dirty = false;
  bool refused = false;  // there, but not read: never written over
};

// A missing file leaves refused false, so the first save creates it. The test compares the reason
// text itself, so it must stay word for word what read_file reports for a missing file.
IniFile::IniFile(const std::string& path) : impl_(new Impl) {
  impl_->path = path;
  std::string text, why;
  if (read_file(path, text, ini_file_cap, &why))
    impl_->ini.LoadData(text.data(), text.size());
  else
    impl_->refused = why != "cannot read (no such file)";
}

// The result of this save is dropped; a caller that needs to know about a failed write calls
// close() first.
IniFile::~IniFile() { close(); }

double IniFile::read_real(const std::string& section, const std::string& key, double def) const {
  if (!key_exists(section, key)) return def;
  // The same unquoting as a text: world = "5" is the number 5.
  const std::string v = read_string(section, key, "");
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  // strtod leaves end at the start when it finds no number, which gives def. Text after a number
  // is ignored: "12abc" reads as 12.
  return end == v.c_str() ? def : d;
}

std::string IniFile::read_string(const std::string& section, const std::string& key, const std::string& def) const {
  const char* v = impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
  if (!v) return def;
  std::string s = v;
  // Values written with quotes read back without them.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

void IniFile::write_real(const std::string& section, const std::string& key, double v) {
  write_string(section, key, Value::number_text(v));
}

void IniFile::write_string(const std::string& section, const std::string& key, const std::string& v) {
  std::string safe;
  for (char c : v) safe += (c == '\n' || c == '\r') ? ' ' : c;  // one value, one line
  impl_->ini.SetValue(section.c_str(), key.c_str(), safe.c_str());
  impl_->dirty = true;
}

bool IniFile::key_exists(const std::string& section, const std::string& key) const {
  return impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr) != nullptr;
}

bool IniFile::section_exists(const std::string& section) const {
  return impl_->ini.GetSection(section.c_str()) != nullptr;
}

void IniFile::delete_key(const std::string& section, const std::string& key) {
  // Deleting something absent leaves dirty alone, so it causes no rewrite.
  if (impl_->ini.Delete(section.c_str(), key.c_str())) impl_->dirty = true;
}

void IniFile::delete_section(const std::string& section) {
  if (impl_->ini.Delete(section.c_str(), nullptr)) impl_->dirty = true;
}

std::string IniFile::text() const {
  std::string out;
  impl_->ini.Save(out);
  return out;
}

bool IniFile::close() {
  if (!impl_ || !impl_->dirty) return true;
  // Cleared before the write, so the destructor does not write again after an explicit close,
  // whatever the first one returned.
  impl_->dirty = false;
  if (impl_->refused) return false;
  return write_file_atomic(impl_->path, text());
}

}  // namespace hp
