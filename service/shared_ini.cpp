// The shared INI document of the game: its local copy and its upload.
#include "service/shared_ini.h"

#include <filesystem>
#include <system_error>

#include "runtime/engine/files.h"
#include "runtime/engine/ini.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/textfile.h"
#include "service/agent.h"
#include "service/branches.h"
#include "service/state.h"
#include "service/tarvex.h"
#include "service/transport.h"

namespace tarvex {

namespace {

const char* const remote_ini = "tarvex_remote.ini";

bool shared_upload_under_way() {
  TarvexObject* a = current_agent();
  return a && (a->game_ini_line > 0 || a->game_ini_finished > 0);
}

}  // namespace

namespace {

std::string trimmed(const std::string& s) {
  // The "\r" is stripped too, so a line from a file with CRLF ends reads the same as one without.
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

// The size test comes first because front() needs a character and the brackets take two: "[ a ]"
// yields "a". The section is written only for a header, so ordinary lines leave the caller's
// current one in place; the pointer may be null.
bool is_section_header(const std::string& line, std::string* section) {
  std::string t = trimmed(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']' || t.find('=') != std::string::npos) return false;
  if (section) *section = trimmed(t.substr(1, t.size() - 2));
  return true;
}

std::size_t text_length(const std::string& s) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: "é", the two bytes c3 a9,
  // counts as 1.
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

bool is_ini_name(const std::string& s) {
  if (s.empty() || text_length(s) > 64 || s != trimmed(s) || s.front() == ';' || s.front() == '#') return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return s.find_first_of("[]=") == std::string::npos && s.find("^^") == std::string::npos;
}

bool is_ini_value(const std::string& s) { return s.find("^^") == std::string::npos; }

void read_chunk(const std::string& path, UploadCursor cur, std::string& chunk) {
  auto f = hp::TextFile::open(path, hp::TextFile::Mode::read);
  // Each step opens the file anew and skips the lines already sent, which works only if the file
  // was not rewritten since the last step.
  for (int i = 0; f && i < cur.line && !f->eof(); ++i) f->read_line();
  for (int i = 0; i < chunk_lines; ++i) {
    if (f && !f->eof()) {
      ++cur.line;
      std::string line = f->read_line();
      // Remembers the section that the next chunk has to name when this one ends in the middle of
      // it.
      is_section_header(line, &cur.section);
      chunk += line;
      chunk += "^^";
    } else {
      // Set only when a read is tried past the end: 10 lines finish in one call, 21 lines need a
      // second that appends nothing.
      cur.finished = 1;
    }
  }
  if (f) f->close();
}

std::string PendingFiles::target(bool upload_under_way) const {
  // Once writes have been held, later ones follow them, so that their order
  // on the service is the order in which they were made.
  if (upload_under_way || hp::file_exists(local_path(held))) return held;
  return pending;
}

void PendingFiles::promote_held() const {
  std::string h = local_path(held);
  std::string p = local_path(pending);
  // Renaming over a pending file could lose writes not sent yet, so the held file waits until that
  // name is free.
  if (!hp::file_exists(h) || hp::file_exists(p)) return;
  std::error_code ec;
  // With the error code a failed rename does not throw; the held file stays, and a later call
  // tries again.
  std::filesystem::rename(h, p, ec);
}

const PendingFiles& shared_pending() {
  static const PendingFiles f{"tarvex_temp.ini", "tarvex_temp_held.ini"};
  return f;
}

const PendingFiles& profile_pending() {
  static const PendingFiles f{"profile_temp.ini", "profile_temp_held.ini"};
  return f;
}

bool store_document(const std::string& name, const std::string& text) {
  // Measured in bytes before the old copy is deleted, so an oversized reply changes nothing;
  // exactly 1,048,576 bytes still pass.
  if (text.size() > max_ini_document) {
    debug("TarvexAPI: WARNING: INI document of " + std::to_string(text.size()) + " bytes ignored.");
    return false;
  }
  std::string path = local_path(name);
  hp::delete_file(path);
  return hp::write_file_atomic(path, text + "\n");
}

void on_get_ini(const ReplyEvent& r) {
  if (r.text == "-1") {
    server_error_reaction();
  } else if (r.text == "0") {
    debug("TarvexAPI: This game has no INI data.");
  } else if (r.text.empty()) {
    // A transfer that got no answer: the local copy stays as it is.
  } else if (store_document(remote_ini, r.text)) {
    debug("TarvexAPI: INI Parsed.");
  }
  // Runs whatever the reply was, so a game without INI data goes on as well.
  link_after_ini();
}

void on_upload_ini(const ReplyEvent& r) {
  if (r.text != "0") debug("Game INI Reply: " + r.text);
  r.agent.timer[0] = 1;
}

void shared_ini_upload_step(TarvexObject& agent) {
  const PendingFiles& files = shared_pending();
  if (!shared_upload_under_way()) files.promote_held();
  std::string path = local_path(files.pending);
  if (!hp::file_exists(path)) return;
  ClientState& s = state();
  s.ini_uploading = 1;
  agent.op_string.clear();
  // The section is empty for the first chunk, which then starts with the file's own first line. If
  // 21 lines end inside "a", the next chunk opens with "[a]^^".
  if (!agent.section.empty()) agent.op_string = "[" + agent.section + "]^^";
  read_chunk(path, {agent.game_ini_line, agent.game_ini_finished, agent.section}, agent.op_string);
  post(Api::UploadIni, {{"token", s.api_token}, {"str", agent.op_string}});
  debug("Sent: " + agent.op_string);
  if (agent.game_ini_finished == 1) {
    debug("TarvexAPI: Game INI upload finished");
    // The order matters: promote_held needs the pending name free, and the cursor must be back at
    // zero for the file it brings in.
    hp::delete_file(path);
    agent.section.clear();
    agent.game_ini_line = 0;
    agent.game_ini_finished = 0;
    s.ini_uploading = 0;
    post_token(Api::GetStats);
    files.promote_held();
  }
}

}  // namespace tarvex

using namespace tarvex;

namespace {

std::string remote_path() { return local_path(remote_ini); }

void write_both(const std::string& section, const std::string& key, const Value& v) {
  // The local copy is changed as well as the file to upload, so a read gives the new value before
  // the service has it.
  for (const std::string& name : {std::string(remote_ini), shared_pending().target(shared_upload_under_way())}) {
    hp::IniFile ini(local_path(name));
    if (v.is_number())
      ini.write_real(section, key, v.number());
    else
      ini.write_string(section, key, v.text());
    ini.close();
  }
}

}  // namespace

Value Tarvex_INI_Read_Real(const Value& section, const Value& key, const Value& def) {
  double d = def.number();
  if (!ready()) {
    set_error(1, 4);
    return d;
  }
  if (!hp::file_exists(remote_path())) return d;
  hp::IniFile ini(remote_path());
  // Names are lowered here as in the writers, so that "Score" and "score" meet in one key.
  return ini.read_real(lower(section.text()), lower(key.text()), d);
}

Value Tarvex_INI_Read_String(const Value& section, const Value& key, const Value& def) {
  std::string d = def.text();
  if (!ready()) {
    set_error(1, 4);
    return d;
  }
  if (!hp::file_exists(remote_path())) return d;
  hp::IniFile ini(remote_path());
  return ini.read_string(lower(section.text()), lower(key.text()), d);
}

Value Tarvex_INI_Key_Exists(const Value& section, const Value& key) {
  if (!ready()) {
    set_error(1, 4);
    return 0;
  }
  hp::IniFile ini(remote_path());
  return ini.key_exists(lower(section.text()), lower(key.text())) ? 1 : 0;
}

Value Tarvex_INI_Section_Exists(const Value& section) {
  if (!ready()) {
    set_error(1, 4);
    return 0;
  }
  hp::IniFile ini(remote_path());
  return ini.section_exists(lower(section.text())) ? 1 : 0;
}

void Tarvex_INI_Write_Real(const Value& section, const Value& key, const Value& number) {
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  // An INI line cannot hold an empty or bracketed name: refused, not lost quietly.
  std::string sec = lower(section.text()), k = lower(key.text());
  if (!is_ini_name(sec) || !is_ini_name(k)) {
    set_error(5, 2);
    return;
  }
  write_both(sec, k, number.number());
}

void Tarvex_INI_Write_String(const Value& section, const Value& key, const Value& text) {
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  std::string t = text.text();
  // The limit counts characters, so 2048 two-byte letters still fit though they take 4096 bytes.
  if (text_length(t) > max_ini_value || !is_ini_value(t)) {
    set_error(5, 1);
    return;
  }
  std::string sec = lower(section.text()), k = lower(key.text());
  if (!is_ini_name(sec) || !is_ini_name(k)) {
    set_error(5, 2);
    return;
  }
  write_both(sec, k, t);
}

// Only asks for the document: until a reply has been stored, readers go on giving the values of
// the present local copy.
void Tarvex_INI_Update() {
  if (!ready()) {
    set_error(1, 4);
    return;
  }
  post_token(Api::GetIni);
}

// Turns 1 with the first chunk, so writes still waiting for an upload to begin do not show here.
Value Tarvex_INI_Uploading() { return state().ini_uploading; }
