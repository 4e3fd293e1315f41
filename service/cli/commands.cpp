/*
 * Drives the client from lines of text, one command or routine call to a line. Driver::run_line
 * handles quit, frames and settle itself; any other line goes through parse_call, is matched to a
 * routine by name and argument count, and is called, with the result printed after "= ". A bad
 * line prints "error: ", sets failed_ and lets the next line run. Time in the runtime advances
 * here only through run_frames, so a script must ask for frames between calls that depend on each
 * other's replies.
 */
#include "service/cli/commands.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "runtime/engine/files.h"
#include "service/routines.h"
#include "service/settings.h"

namespace tarvex::cli {

namespace {

void skip_space(const std::string& s, std::size_t& i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
}

std::string word_at(const std::string& s, std::size_t& i) {
  std::size_t b = i;
  while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(b, i - b);
}

// The whole word must be a finite number: "12abc", "nan" and "1e999" are refused, and parse_call
// then tries them as names. out may be overwritten even on failure.
bool parse_number(const std::string& w, double& out) {
  if (w.empty()) return false;
  char* end = nullptr;
  out = std::strtod(w.c_str(), &end);
  return end == w.c_str() + w.size() && std::isfinite(out);
}

}  // namespace

// A bare word is tried as a number, then as "token", then as @file, and last as a kind name, so an
// earlier meaning hides a later one. Quoted text skips all of these: "12" in quotes stays text.
std::optional<Call> parse_call(const std::string& line, const hp::KindRegistry& kinds, std::string& error) {
  Call c;
  std::size_t i = 0;
  skip_space(line, i);
  c.name = word_at(line, i);
  for (;;) {
    skip_space(line, i);
    if (i >= line.size()) break;
    if (line[i] == '"') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char ch = line[i++];
        if (ch == '"') {
          closed = true;
          break;
        }
        // A backslash escapes only a quote or another backslash; before any other character it is
        // kept as it stands.
        if (ch == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) ch = line[i++];
        text += ch;
      }
      if (!closed) {
        error = "unterminated text";
        return std::nullopt;
      }
      c.args.emplace_back(std::move(text));
      continue;
    }
    std::string w = word_at(line, i);
    double n;
    if (parse_number(w, n)) {
      c.args.emplace_back(n);
    } else if (w == "token") {
      // Lets a script use the configured token without spelling it out.
      c.args.emplace_back(settings().token);
    } else if (w.size() > 1 && w[0] == '@') {
      // A file's whole text: a replay for Tarvex_Run_Submit, an INI document.
      std::string text;
      if (!hp::read_file(w.substr(1), text)) {
        error = "cannot read " + w.substr(1);
        return std::nullopt;
      }
      c.args.emplace_back(std::move(text));
    } else if (hp::KindId k = kinds.find(w); k >= 0) {
      c.args.emplace_back(k);
    } else {
      error = "unknown name " + w;
      return std::nullopt;
    }
  }
  return c;
}

// Numbers are printed bare and text in quotes, so 1 and "1" can be told apart. Newlines are
// written as \n so that they do not break up the answer line.
std::string show(const hp::Value& v) {
  if (v.is_number()) return v.text();
  std::string out = "\"";
  for (char ch : v.text_ref()) {
    if (ch == '"' || ch == '\\') out += '\\';
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    out += ch;
  }
  return out + "\"";
}

Driver::Driver(hp::Runtime& rt, hp::Http& http, std::ostream& out, bool paced)
    : rt_(rt), http_(http), out_(out), paced_(paced) {}

void Driver::run_frames(long n) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  for (long i = 0; i < n; ++i) {
    rt_.run_frame();
    if (!paced_) continue;
    // Read again for each frame because a frame may change the speed; the fallback also keeps the
    // division below from dividing by zero.
    int fps = rt_.scene_speed() > 0 ? rt_.scene_speed() : 60;
    // The deadline moves on from the previous deadline, not from the current time, so oversleeping
    // does not add up. At 60 frames a second each step is 16666 microseconds.
    next += std::chrono::microseconds(1000000 / fps);
    std::this_thread::sleep_until(next);
  }
}

// Runs no frame when nothing is in flight. A result equal to max_frames can mean that requests are
// still open.
long Driver::settle(long max_frames) {
  long n = 0;
  while (n < max_frames && http_.in_flight() > 0) {
    run_frames(1);
    ++n;
  }
  return n;
}

void Driver::quit() {
  if (ended_) return;
  ended_ = true;
  // Must come before finish, because the agent posts its logout at game end and that request has
  // to go out too.
  rt_.run_game_end();
  http_.finish(5000);
}

bool Driver::run_line(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::size_t i = 0;
  skip_space(line, i);
  if (i >= line.size() || line[i] == '#') return true;
  std::size_t j = i;
  std::string cmd = word_at(line, j);
  if (cmd == "quit") {
    quit();
    return false;
  }
  if (cmd == "frames" || cmd == "settle") {
    skip_space(line, j);
    std::string arg = word_at(line, j);
    // The -1 makes the count compulsory for frames, while a bare settle waits up to 600. Fractions
    // are cut off: "frames 2.7" runs 2.
    double n = cmd == "settle" ? 600 : -1;
    if ((!arg.empty() && !parse_number(arg, n)) || n < 0) {
      failed_ = true;
      out_ << "error: " << cmd << " needs a number of frames\n" << std::flush;
      return true;
    }
    if (cmd == "frames")
      run_frames(static_cast<long>(n));
    else
      settle(static_cast<long>(n));
    return true;
  }
  std::string error;
  auto call = parse_call(line, rt_.kinds(), error);
  if (!call) {
    failed_ = true;
    out_ << "error: " << error << "\n" << std::flush;
    return true;
  }
  const Routine* r = find_routine(call->name);
  if (!r) {
    failed_ = true;
    out_ << "error: unknown routine " << call->name << "\n" << std::flush;
    return true;
  }
  if (static_cast<int>(call->args.size()) != r->arity) {
    failed_ = true;
    out_ << "error: " << r->name << " takes " << r->arity << " argument" << (r->arity == 1 ? "" : "s") << "\n"
         << std::flush;
    return true;
  }
  hp::Value v = r->call(call->args);
  // A routine without a result prints none without quotes, which sets it apart from the text
  // "none".
  out_ << "= " << (r->has_result ? show(v) : std::string("none")) << "\n" << std::flush;
  return true;
}

}  // namespace tarvex::cli
