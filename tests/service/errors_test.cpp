// The error pair, its descriptions and the debug log Tarvex_Log.txt.
#include <fstream>
#include <regex>

#include "service/fixture.h"

namespace tarvex::test {
namespace {

// Checks the error pair from its setting to its line in the log file. A routine or set_error()
// changes the pair, a frame run with debugging on writes the change, and log_lines() reads the
// file back for comparison. Lines therefore depend on the order of start(), the debugging switch
// and the frames, and the tests vary just that order.
class Errors : public ServiceTest {
 protected:
  // The log's lines with their leading date-time checked and cut off.
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::ifstream in(path("Tarvex_Log.txt"));
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      // A line without a stamp fails the test but is still returned whole, so the comparison shows
      // it too.
      EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
      // Cuts exactly the matched stamp. The space after it stays, which is why the expected lines
      // begin with one.
      out.push_back(m.empty() ? line : line.substr(m.length()));
    }
    return out;
  }
};

TEST_F(Errors, Descriptions) {
  const std::tuple<int, int, const char*> table[] = {
      {1, -1, "An internal server error ocurred."},
      {1, 2, "Tarvex Object inactive/doesn't exist."},
      {1, 3, "No Internet connection found."},
      {1, 4, "API not ready."},
      {2, 0, "Scoreboard does not exist. Submit score to create board."},
      {2, 1, "Scoreboard TableID not within acceptable range."},
      {2, 2, "Scoreboard type is incorrect."},
      {2, 3, "Scoreboard reversed flag is incorrect."},
      {2, 4, "Scoreboard SlotID is incorrect."},
      {3, 0, "User does not exist."},
      {3, 1, "Username or password is incorrect."},
      {3, 2, "User is banned."},
      {3, 3, "Username can only contain letters and digits."},
      {3, 4, "Information is missing. No blank usernames, passwords, etc."},
      {3, 5, "Your username can only be between 3 and 24 characters long."},
      {3, 6, "Username has already been taken."},
      {3, 7, "User is already logged in!"},
      {3, 8, "User isn't logged in!"},
      {4, 0, "Achievement ID is not within acceptable range."},
      {5, 1, "String is more than 2048 characters long. Break it up!"},
      {5, 2, "INI Section/Variable cannot be blank!"},
      {5, 3, "User is not logged in."},
      {2, 5, ""},
      {0, 0, ""},
      {9, 9, ""},
      {1, 1, ""},
      {-1, 1, ""},
  };
  for (auto& [sys, spec, text] : table) EXPECT_EQ(Tarvex_Error_Desc(sys, spec), Value(text)) << sys << "," << spec;
  // The pair (1, 4) has a description, but given as texts the numbers match nothing.
  EXPECT_EQ(Tarvex_Error_Desc("1", "4"), Value(""));
}

TEST_F(Errors, PairIsOverwrittenByFailuresAndClearedOnlyByClearAndInit) {
  // The client has not been started, so this records (1, 4). The later call with table 0 on a
  // ready client replaces it with (2, 1).
  Tarvex_HS_User(1, 1);
  EXPECT_EQ(pair(), std::make_pair(1, 4));
  make_ready();
  Tarvex_HS_User(0, 1);
  EXPECT_EQ(pair(), std::make_pair(2, 1));
  // A success leaves it.
  Tarvex_HS_User(1, 1);
  EXPECT_EQ(pair(), std::make_pair(2, 1));
  Tarvex_Error_Clear();
  EXPECT_EQ(pair(), std::make_pair(0, 0));
  // Leaves a pair standing on purpose, to show that a new start clears it.
  set_error(2, 4);
  start();
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(Errors, LogLinesForEachChangeOfThePair) {
  start();
  Tarvex_Error_Debugging(true);
  frames(1);
  reply("api_check_version.php", "3.5.1");
  // The reply sets (1, -1), and the frame that follows writes it as the first error line.
  reply("api_get_scoreboard_amount.php", "-1");  // server error
  frames(1);
  Tarvex_Error_Clear();
  frames(1);
  set_error(2, 4);
  frames(1);
  // The same pair again, and several changes within one frame: one line for
  // the pair standing at the end of the frame.
  set_error(2, 4);
  frames(1);
  set_error(3, 1);
  set_error(9, 9);
  // This pair stands at the end of the frame, so neither (3, 1) nor (9, 9) is logged. With its
  // negative system number it is written as a cleared handler, which is the second such line
  // expected below.
  set_error(-1, 5);
  frames(1);
  rt.run_game_end();
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             " ----- SESSION BEGIN -----",
                             " ERROR: System  1, Specific -1 | Description: An internal server error ocurred.",
                             " Error handler cleared!",
                             " ERROR: System  2, Specific 4 | Description: Scoreboard SlotID is incorrect.",
                             " Error handler cleared!",
                             " ----- SESSION END -----",
                         }));
}

TEST_F(Errors, APairWithoutDescriptionAndAPairFromBeforeTheSwitch) {
  start();
  set_error(9, 9);
  frames(3);  // debugging off: nothing logged, nothing remembered
  // The frames run with debugging off did not mark (9, 9) as seen, so the first frame after the
  // switch still logs it, with an empty description.
  Tarvex_Error_Debugging(1);
  frames(1);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{" ----- SESSION BEGIN -----", " ERROR: System  9, Specific 9 | Description: "}));
}

TEST_F(Errors, DebuggingBeforeInitIsSwitchedOffByIt) {
  Tarvex_Error_Debugging(true);
  Tarvex_Error_Debugging(true);  // each switch-on writes its own line
  // Starting the client turns debugging off again. The error set next is therefore not logged, and
  // the game's end writes no closing line.
  start();
  set_error(1, 4);
  frames(2);
  rt.run_game_end();
  EXPECT_EQ(log_lines(), (std::vector<std::string>{" ----- SESSION BEGIN -----", " ----- SESSION BEGIN -----"}));
}

TEST_F(Errors, WithoutAnAgentOnlySessionLinesReachTheLog) {
  Tarvex_Error_Debugging(true);
  // start() was not called, so there is no agent to write the pair in these frames. Switching
  // debugging off adds no line either.
  set_error(1, 4);
  frames(2);
  Tarvex_Error_Debugging(false);
  EXPECT_EQ(log_lines(), std::vector<std::string>{" ----- SESSION BEGIN -----"});
}

TEST_F(Errors, LogIsAppendedAcrossSessionsAndTheMessagesStayOut) {
  // The temporary stream closes at the end of this statement, so the line is in the file before
  // the client appends to it.
  std::ofstream(path("Tarvex_Log.txt")) << "earlier line\n";
  start();
  Tarvex_Error_Debugging(true);
  reply("api_check_version.php", "9.9");
  frames(1);
  // Read directly because the earlier line has no stamp, which log_lines() would report as a
  // failure.
  std::ifstream in(path("Tarvex_Log.txt"));
  std::string first, rest, line;
  std::getline(in, first);
  EXPECT_EQ(first, "earlier line");
  while (std::getline(in, line)) rest += line + "\n";
  EXPECT_EQ(rest.find("WARNING"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::test
