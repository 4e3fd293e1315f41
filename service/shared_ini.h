// The INI upload shared by the game's INI and the user profile: pending
// writes go to a file that a timer sends in chunks of 21 lines, each line
// followed by "^^", each chunk after the first led by the section header it
// continues.
#pragma once
#include <string>

namespace tarvex {

constexpr int chunk_lines = 21;
// Longest text value the INI writers take.
constexpr std::size_t max_ini_value = 2048;
// A local copy larger than this is refused: every read opens and parses the
// whole file, so a huge document would stall each frame that reads it.
constexpr std::size_t max_ini_document = 1u << 20;

// The upload progress kept by the agent for one pending file.
struct UploadCursor {
  int& line;
  int& finished;
  std::string& section;
};

// Appends the next up-to-21 lines of the pending file at path to chunk,
// moving the cursor; sets finished at the end of the file.
void read_chunk(const std::string& path, UploadCursor cur, std::string& chunk);

// A line that is, trimmed, "[" ... "]" with no "=" is a header; its section
// is what the brackets hold. A value such as "a = [1,2]" is no header.
bool is_section_header(const std::string& line, std::string* section);

// Characters of UTF-8 text (what the length limits count, not bytes).
std::size_t text_length(const std::string& s);
// A section or key name that reads back as itself from an INI line and from
// an upload chunk: not blank, at most 64 characters, no control characters,
// no "[", "]", "=" or "^^", not led by ";" or "#", no space at either end.
// The service takes the same names.
bool is_ini_name(const std::string& s);
// A text value an upload can carry whole: "^^" would end its line inside the
// chunk and make the rest a line of its own.
bool is_ini_value(const std::string& s);

// Pending writes. While an upload of a file runs, the store would rewrite
// the file under the upload's line count, so writes go to a held file
// instead, which becomes the pending file once that upload has ended.
struct PendingFiles {
  std::string pending;  // local file names
  std::string held;
  // Where a write goes now.
  std::string target(bool upload_under_way) const;
  // Before a step that begins an upload: held writes become pending.
  void promote_held() const;
};

const PendingFiles& shared_pending();
const PendingFiles& profile_pending();

// Replaces a local copy with a reply's text and one line end; false (the
// copy kept) when the text is too large.
bool store_document(const std::string& name, const std::string& text);

}  // namespace tarvex
