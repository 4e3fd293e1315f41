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

}  // namespace tarvexd::protocol
