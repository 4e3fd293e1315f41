// The command language of tarvex-cli, one command a line:
//   NAME ARG...   call a public routine; prints "= " and its result
//   frames N      run N frames
//   settle [N]    run frames until no request is in flight (at most N, 600)
//   quit          end as the game would: game-end handlers, their posts sent
// Arguments are numbers, texts in double quotes (\" and \\ escape), or bare
// names: an entity kind passes its number, `token` the token setting.
#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/engine/runtime.h"
#include "runtime/engine/value.h"
#include "runtime/net/http.h"

namespace tarvex::cli {

struct Call {
  std::string name;
  std::vector<hp::Value> args;
};

// Splits a routine call; nothing with a message in error when it is malformed.
std::optional<Call> parse_call(const std::string& line, const hp::KindRegistry& kinds, std::string& error);
// A result as the driver prints it: a number's plain text, a text in quotes.
std::string show(const hp::Value& v);

class Driver {
 public:
  Driver(hp::Runtime& rt, hp::Http& http, std::ostream& out, bool paced = true);
  // Runs one line; false once the program should end.
  bool run_line(const std::string& line);
  // The game end: handlers run, their posts go out before the program exits.
  void quit();
  void run_frames(long n);
  long settle(long max_frames);
  // Whether a line was refused ("error: ..."): the program then exits with 1.
  bool failed() const { return failed_; }

 private:
  hp::Runtime& rt_;
  hp::Http& http_;
  std::ostream& out_;
  bool paced_;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace tarvex::cli
