/*
 * Converts replays between text and ReplayFile. parse_replay() insists on the header line first,
 * then takes key lines through a fast path and the rest through a general reader that picks a
 * branch by the first word. Lines after the header may come in any order, so required lines and
 * the range of input frames are checked at the end. replay_text() writes the same line forms back,
 * using input_event_text() for each event.
 */
#include "replay_file.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "runtime/engine/files.h"

namespace hp {

namespace {
// Takes an optional minus and digits only. The check comes before std::stol because that would
// also accept leading blanks, a plus sign or trailing letters; the catch then handles numbers too
// large for a long.
bool whole(const std::string& s, long& out) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
  try {
    out = std::stol(s);
  } catch (...) {
    return false;
  }
  return true;
}

// The digits of s from `at`, at most `most` of them and at least one, as a
// number; `at` moves past them.
bool digits(std::string_view s, size_t& at, size_t most, long& out) {
  size_t start = at;
  long v = 0;
  while (at < s.size() && at - start < most && s[at] >= '0' && s[at] <= '9') v = v * 10 + (s[at++] - '0');
  // Fails when a digit is left over after `most` of them, so a number that is too long is refused
  // instead of being split. The limit also keeps v from overflowing.
  if (at == start || (at < s.size() && s[at] >= '0' && s[at] <= '9')) return false;
  out = v;
  return true;
}

// The line most of a replay is made of, "FRAME key-down CODE" or "FRAME
// key-up CODE" with single spaces and nothing else, read without a stream (a
// ten-minute run has thousands). False for any other line, which the general
// reader then takes, with its messages.
bool plain_key_line(std::string_view line, ScriptedEvent& out) {
  size_t at = 0;
  long frame = 0, code = 0;
  if (!digits(line, at, 9, frame) || frame < 1 || at == line.size() || line[at] != ' ') return false;
  // Positions restart at 0 in rest, so 9 and 7 below are the lengths of "key-down " and "key-up ".
  // In "12 key-down 32" the frame ends at 2, rest starts at 3 and the code is read from rest[9].
  std::string_view rest = line.substr(at + 1);
  InputEvent::Type type;
  if (rest.rfind("key-down ", 0) == 0) {
    type = InputEvent::key_down;
    at = 9;
  } else if (rest.rfind("key-up ", 0) == 0) {
    type = InputEvent::key_up;
    at = 7;
  } else {
    return false;
  }
  if (!digits(rest, at, 4, code) || at != rest.size() || code >= Input::key_count) return false;
  out.frame = frame;
  out.event = InputEvent::of(type, static_cast<int>(code));
  return true;
}
}  // namespace

// Resets out at the start and fills it as lines are read, so after a false result it may hold part
// of a replay and must not be used. Errors carry the origin and the number of the line just read.
bool parse_replay(const std::string& text, const std::string& origin, ReplayFile& out, std::string& error) {
  out = ReplayFile{};
  std::string line;
  size_t next_line = 0;
  int n = 0;
  bool seen_header = false, seen_scene = false, seen_random = false, seen_frames = false;
  auto fail = [&](const std::string& why) {
    error = origin + ":" + std::to_string(n) + ": " + why;
    return false;
  };
  while (next_line < text.size()) {
    // A last line without a newline gives npos, which min turns into the text's length. For
    // "ab\ncd" end is 2, then 5, and next_line becomes 6, which stops the loop.
    const size_t end = std::min(text.find('\n', next_line), text.size());
    line.assign(text, next_line, end - next_line);
    next_line = end + 1;
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Held back until the header is seen, so that a key line at the top is refused by the header
    // check instead of being accepted.
    if (seen_header) {
      ScriptedEvent e;
      if (plain_key_line(line, e)) {
        out.input.push_back(e);
        continue;
      }
    }
    size_t hash = line.find('#');
    std::string body = hash == std::string::npos ? line : line.substr(0, hash);
    std::istringstream ls(body);
    std::string key;
    if (!(ls >> key)) continue;
    if (!seen_header) {
      long v;
      std::string vs, extra;
      if (key != "hookpop-replay" || !(ls >> vs) || !whole(vs, v) || (ls >> extra))
        return fail("not a replay (the first line is \"hookpop-replay 1\")");
      if (v != ReplayFile::format_version) return fail("replay format " + vs + " is not one this game reads");
      seen_header = true;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(key[0]))) {
      std::vector<ScriptedEvent> ev;
      std::string err;
      // Cuts the message after its first colon and space, since fail() puts this file's own origin
      // and line number in front.
      if (!parse_input_text(body, origin, ev, err)) return fail(err.substr(err.find(": ") + 2));
      for (auto& e : ev) {
        if (e.frame < 1) return fail("input frames count from 1");
        out.input.push_back(e);
      }
      continue;
    }
    std::string rest;
    std::getline(ls, rest);
    size_t a = rest.find_first_not_of(' ');
    rest = a == std::string::npos ? "" : rest.substr(a);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    std::istringstream rs(rest);
    std::string first, second, extra;
    rs >> first >> second;
    long v = 0;
    // Demands exactly one word, so "lives 3 4" is refused. On failure `into` keeps its value.
    auto one_number = [&](long& into) {
      if (!whole(first, v) || !second.empty()) return false;
      into = v;
      return true;
    };
    long tmp;
    if (key == "rules") {
      if (!one_number(tmp) || tmp < 0 || tmp > ReplayFile::max_scene_index) return fail("rules takes a whole number");
      out.rules = static_cast<int>(tmp);
    } else if (key == "scene") {
      if (!whole(first, v) || v < 0 || v > ReplayFile::max_scene_index) return fail("scene takes an index and a title");
      out.scene = static_cast<int>(v);
      size_t sp = rest.find(' ');
      // Trailing spaces are already gone from rest, so a space found here has a character after
      // it. "3  Old Mill" gives scene 3 and the title "Old Mill".
      out.title = sp == std::string::npos ? "" : rest.substr(rest.find_first_not_of(' ', sp));
      seen_scene = true;
    } else if (key == "random") {
      out.random_state = rest;
      seen_random = true;
    } else if (key == "coins") {
      try {
        size_t used;
        out.coins = std::stod(first, &used);
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // The throw shares the handler with std::stod, which throws on an empty or oversized
        // number.
        if (used != first.size() || !second.empty() || !(out.coins >= 0 && out.coins <= ReplayFile::max_coins)) throw 0;
      } catch (...) {
        return fail("coins takes a number from 0 to " + std::to_string(static_cast<long long>(ReplayFile::max_coins)));
      }
    } else if (key == "lives") {
      if (!one_number(tmp) || tmp < 0 || tmp > ReplayFile::max_lives)
        return fail("lives takes a whole number from 0 to " + std::to_string(ReplayFile::max_lives));
      out.lives = static_cast<int>(tmp);
    } else if (key == "frames") {
      if (!one_number(out.frames) || out.frames < 0 || out.frames > ReplayFile::max_frames)
        return fail("frames takes a whole number from 0 to " + std::to_string(ReplayFile::max_frames));
      seen_frames = true;
    } else if (key == "cleared") {
      if (!one_number(out.cleared)) return fail("cleared takes a frame");
    } else if (key == "gameover") {
      if (!one_number(out.gameover)) return fail("gameover takes a frame");
    } else if (key == "next") {
      if (!one_number(tmp) || tmp < -1 || tmp > ReplayFile::max_scene_index) return fail("next takes a scene index");
      out.next = static_cast<int>(tmp);
    } else if (key == "ticket") {
      if (!one_number(tmp) || tmp < 0) return fail("ticket takes a whole number");
      out.ticket = tmp;
    } else if (key == "player") {
      if (rest.empty() || rest.find(' ') != std::string::npos) return fail("player takes one name");
      out.player = rest;
    } else if (key == "check") {
      long f;
      std::uint64_t d;
      char* end = nullptr;
      // Sixteen hex digits are exactly 64 bits, so the limit on length keeps strtoull from
      // overflowing.
      if (!whole(first, f) || second.empty() || second.size() > 16) return fail("check takes a frame and a digest");
      d = std::strtoull(second.c_str(), &end, 16);
      if (*end != '\0') return fail("check takes a frame and a digest");
      rs >> extra;
      if (!extra.empty()) return fail("unexpected '" + extra + "'");
      out.checks.emplace_back(f, d);
    } else {
      return fail("unknown line '" + key + "'");
    }
  }
  if (!seen_header) return fail("empty file, not a replay");
  if (!seen_scene) return fail("no scene line");
  if (!seen_random) return fail("no random line");
  if (!seen_frames) return fail("no frames line");
  // Waits until here because the frames line may come after the input lines it limits.
  for (auto& e : out.input)
    if (e.frame > out.frames) return fail("input at frame " + std::to_string(e.frame) + " lies past the last frame");
  return true;
}

bool load_replay(const std::string& path, ReplayFile& out, std::string& error) {
  std::string text, why;
  // The size cap is applied while reading, before any parsing; why then names the reason for the
  // refusal.
  if (!read_file(path, text, replay_file_cap, &why)) {
    error = path + ": " + why;
    return false;
  }
  return parse_replay(text, path, out, error);
}

// Gives one event as a line without its newline, the frame first, because parse_replay() knows
// input lines by their leading digit.
std::string input_event_text(const ScriptedEvent& s) {
  std::ostringstream o;
  const InputEvent& e = s.event;
  o << s.frame << ' ';
  switch (e.type) {
    case InputEvent::key_down:
      o << "key-down " << e.code;
      break;
    case InputEvent::key_up:
      o << "key-up " << e.code;
      break;
    case InputEvent::pointer_down:
      o << "pointer-down " << e.x << ' ' << e.y;
      break;
    case InputEvent::pointer_up:
      o << "pointer-up " << e.x << ' ' << e.y;
      break;
    case InputEvent::pointer_move:
      o << "pointer-move " << e.x << ' ' << e.y;
      break;
    case InputEvent::text:
      o << "text " << e.text_answer;
      break;
    case InputEvent::wheel:
      o << "wheel " << e.y;
      break;
  }
  return o.str();
}

std::string replay_text(const ReplayFile& r) {
  std::ostringstream o;
  // Seventeen significant digits are enough for a double such as coins to read back as exactly the
  // same value.
  o.precision(17);
  o << "hookpop-replay " << ReplayFile::format_version << "\n";
  o << "rules " << r.rules << "\n";
  o << "scene " << r.scene << ' ' << r.title << "\n";
  o << "random " << r.random_state << "\n";
  o << "coins " << r.coins << "\n";
  o << "lives " << r.lives << "\n";
  o << "frames " << r.frames << "\n";
  // A negative frame stands for "did not happen" and its line is left out. next is always written,
  // since the reader accepts -1 for it.
  if (r.cleared >= 0) o << "cleared " << r.cleared << "\n";
  if (r.gameover >= 0) o << "gameover " << r.gameover << "\n";
  o << "next " << r.next << "\n";
  if (r.ticket > 0) o << "ticket " << r.ticket << "\n";
  // The reader refuses a player line without a name, so an empty one is not written.
  if (!r.player.empty()) o << "player " << r.player << "\n";
  for (auto& [f, d] : r.checks) {
    char buf[40];
    // Pads to the full sixteen digits: 255 becomes 00000000000000ff, which the reader's length
    // limit still admits.
    std::snprintf(buf, sizeof buf, "%016" PRIx64, d);
    o << "check " << f << ' ' << buf << "\n";
  }
  for (auto& e : r.input) o << input_event_text(e) << "\n";
  return o.str();
}

}  // namespace hp
