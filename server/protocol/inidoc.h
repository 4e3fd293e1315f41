#pragma once
// The INI documents the service keeps (the shared INI and the profiles): the
// upload chunk format, lines joined by "^^" with "[section]" header lines, and
// the INI text the download replies carry.
#include <string>
#include <string_view>
#include <vector>

#include "server/store/store.h"

namespace tarvexd::protocol {

struct ParsedChunk {
  std::vector<store::IniEntry> entries;
  size_t skipped = 0;  // lines that were neither a header, a key nor blank
};

// Section and key names are lower-cased, as the client does; a line whose
// names or value could not be written back as one INI line is skipped.
ParsedChunk parse_chunk(std::string_view str);

// Entries must come grouped by section; keys of the "" section first.
std::string render_ini(const std::vector<store::IniEntry>& entries);

bool is_ini_name(std::string_view s);

// The largest INI document the client keeps a local copy of; a write that
// would make a document larger is refused, so every stored one can be read.
constexpr size_t kMaxIniDocument = size_t{1} << 20;
// The size render_ini would give once `changes` are merged into `doc` (the
// same section and key replaced, new ones added).
size_t merged_ini_size(const std::vector<store::IniEntry>& doc, const std::vector<store::IniEntry>& changes);

}  // namespace tarvexd::protocol
