/*
 * Turns an uploaded chunk into INI entries and entries back into INI text, and works out how large
 * a merge would make that text. upload_ini passes parse_chunk's entries to merged_ini_size and, if
 * the total fits, on to the store; get_ini renders what the store holds. No state is kept between
 * calls, but the size sum must follow render_ini's layout byte for byte.
 */
#include "server/protocol/inidoc.h"

#include <map>

#include "server/protocol/common.h"

namespace tarvexd::protocol {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The client takes the same names (its is_ini_name).
bool is_ini_name(std::string_view s) {
  if (s.empty() || !is_clean_chars(s, 64)) return false;
  // Such a name would read back as a comment, or lose its outer blanks to trim.
  if (s.front() == ';' || s.front() == '#' || s != trim(s)) return false;
  return s.find_first_of("[]=") == std::string_view::npos;
}

ParsedChunk parse_chunk(std::string_view str) {
  ParsedChunk out;
  std::string section;
  // Keys before any header go to the "" section; a refused header, "[]" included, drops the keys
  // after it until a good one.
  bool section_ok = true;
  size_t start = 0;
  while (start <= str.size()) {
    size_t end = str.find("^^", start);
    if (end == std::string_view::npos) end = str.size();
    std::string_view line = trim(str.substr(start, end - start));
    start = end + 2;

    if (line.empty() || line.front() == ';' || line.front() == '#') {
    } else if (line.front() == '[' && line.back() == ']' && line.find('=') == std::string_view::npos) {
      // A header only when nothing makes it a key line: "a = [1,2]" and
      // "[a=b]" are not headers, as the client reads them.
      std::string_view name = trim(line.substr(1, line.size() - 2));
      section_ok = is_ini_name(name);
      section = lower(name);
      if (!section_ok) ++out.skipped;
    } else if (size_t eq = line.find('='); eq != std::string_view::npos) {
      // The first "=" splits: "a=b=c" gives key "a" and value "b=c".
      std::string_view key = trim(line.substr(0, eq));
      std::string_view value = trim(line.substr(eq + 1));
      // Keys under a refused header would land in the wrong section.
      if (section_ok && is_ini_name(key) && is_clean_chars(value, kMaxIniValue))
        out.entries.push_back({section, lower(key), std::string(value)});
      else
        ++out.skipped;
    } else {
      ++out.skipped;
    }
    if (end == str.size()) break;
  }
  return out;
}

size_t merged_ini_size(const std::vector<store::IniEntry>& doc, const std::vector<store::IniEntry>& changes) {
  std::map<std::pair<std::string, std::string>, size_t> values;  // (section, key): value bytes
  // `changes` comes second, so its size replaces the one from `doc`.
  for (const auto* list : {&doc, &changes})
    for (const auto& e : *list) values[{e.section, e.key}] = e.value.size();
  size_t total = 0;
  const std::string* section = nullptr;
  // Map order keeps a section's keys together, so its header counts once: a=1 in "" and b=22 in
  // "s" give 4 + 4 + 5 = 13.
  for (const auto& [name, value] : values) {
    if (!section || *section != name.first) {
      section = &name.first;
      if (!section->empty()) total += section->size() + 3;  // "[" name "]\n"
    }
    total += name.second.size() + 2 + value;  // key "=" value "\n"
  }
  return total;
}

std::string render_ini(const std::vector<store::IniEntry>& entries) {
  std::string out;
  const std::string* current = nullptr;
  for (const auto& e : entries) {
    // A "" key after another section would get no header and read back as that section's.
    if (!current || *current != e.section) {
      current = &e.section;
      if (!e.section.empty()) out += "[" + e.section + "]\n";
    }
    out += e.key;
    out += '=';
    out += e.value;
    out += '\n';
  }
  return out;
}

}  // namespace tarvexd::protocol
