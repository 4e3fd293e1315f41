// tarvex-cli's command language, on the scripted transport.
#include <sstream>
#include "runtime/engine/files.h"

#include "service/cli/commands.h"
#include "service/fixture.h"
#include "service/routines.h"

namespace tarvex::test {
namespace {

// Tests the command language from the text of a line to the printed result. The parser splits a
// line into a routine name and typed arguments, show() turns a result back into text, and the
// driver joins both with the routine table, a runtime and the scripted transport. The CliDriver
// tests run whole scripts and compare their output, frame numbers and requests.
TEST(CliParse, Arguments) {
  hp::KindRegistry kinds;
  register_service_kinds(kinds);
  std::string error;
  auto c = cli::parse_call(R"(Tarvex_Init "t_0123456789abc" Tarvex_Object)", kinds, error);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "Tarvex_Init");
  ASSERT_EQ(c->args.size(), 2u);
  EXPECT_EQ(c->args[0], Value("t_0123456789abc"));
  EXPECT_EQ(c->args[1], Value(kinds.find("Tarvex_Object")));

  c = cli::parse_call(R"(  F 12 -3.5 "a \"q\" \\ b" "" "x y"  )", kinds, error);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->args, (std::vector<Value>{12, -3.5, R"(a "q" \ b)", "", "x y"}));

  // A text stays a text even when it looks like a number.
  c = cli::parse_call(R"(F "12")", kinds, error);
  ASSERT_TRUE(c);
  // The type matters to the routines: Tarvex_Error_Desc, for one, finds no description when its
  // numbers come as texts.
  EXPECT_TRUE(c->args[0].is_text());

  // A failed parse returns nothing and leaves its reason in error, which the driver needs for its
  // message.
  EXPECT_FALSE(cli::parse_call(R"(F "open)", kinds, error));
  EXPECT_EQ(error, "unterminated text");
  EXPECT_FALSE(cli::parse_call("F nosuchkind", kinds, error));
  EXPECT_EQ(error, "unknown name nosuchkind");
  // @FILE passes a file's whole text, as a replay goes to Tarvex_Run_Submit.
  const std::string file = testing::TempDir() + "cli_arg.replay";
  ASSERT_TRUE(hp::write_file_atomic(file, "hookpop-replay 1\nrules 4\n"));
  c = cli::parse_call("Tarvex_Run_Submit 1 \"Bob\" 5 7 @" + file, kinds, error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->args.at(4).text(), "hookpop-replay 1\nrules 4\n");
  EXPECT_FALSE(cli::parse_call("F @/nonexistent/file", kinds, error));
  EXPECT_EQ(error, "cannot read /nonexistent/file");
}

TEST(CliParse, Results) {
  EXPECT_EQ(cli::show(0), "0");
  EXPECT_EQ(cli::show(-1), "-1");
  // Whole numbers print all their digits; a stream's default of six would give 9.46685e+08.
  EXPECT_EQ(cli::show(946684801), "946684801");
  EXPECT_EQ(cli::show(2.5), "2.5");
  EXPECT_EQ(cli::show("N/A"), "\"N/A\"");
  // Quotes and backslashes are escaped and a line break is printed as the two characters \n, so a
  // result stays on one line.
  EXPECT_EQ(cli::show("a\"b\\c\nd"), R"("a\"b\\c\nd")");
}

class CliDriver : public ServiceTest {
 protected:
  std::string run(const std::string& script) {
    // Made on the first call and then kept, so a later script goes on with the same driver.
    if (!driver) driver = std::make_unique<cli::Driver>(rt, *http, out, false);
    std::istringstream in(script);
    // Emptied before each script, so that the returned text holds this script's output alone.
    out.str("");
    for (std::string line; std::getline(in, line);)
      if (!driver->run_line(line)) break;
    return out.str();
  }
  // Must stay declared before the driver, which writes to it: members are destroyed in reverse
  // order, so the driver goes first.
  std::ostringstream out;
  std::unique_ptr<cli::Driver> driver;  // made after SetUp has made the HTTP layer
};

TEST_F(CliDriver, CallsRoutinesAndPrintsResults) {
  // Each call prints one line, with "none" for a routine without a result; the comment and the
  // blank line print nothing.
  EXPECT_EQ(run("Tarvex_Init \"t_0123456789abc\" Tarvex_Object\n"
                "# a comment, then a blank line\n"
                "\n"
                "Tarvex_Status\n"
                "Tarvex_Status_Clear\n"
                "Tarvex_HS_User 1 1\n"
                "Tarvex_Error_Desc 1 4\n"
                "Tarvex_Error_Spec\n"),
            "= 1\n= -1\n= none\n= \"APINotReady\"\n= \"API not ready.\"\n= 4\n");
  // A bad line prints its error and the script goes on: all three lines are reported. The number
  // of arguments is checked before the call.
  EXPECT_EQ(run("Nope 1\nTarvex_HS_User 1\nframes x\n"),
            "error: unknown routine Nope\nerror: Tarvex_HS_User takes 2 arguments\n"
            "error: frames needs a number of frames\n");
}

TEST(CliRoutines, EveryPublicRoutineIsACommand) {
  // Each routine of the client's header, by name with its number of arguments.
  const std::pair<const char*, int> names[] = {
      {"Tarvex_Account_Login", 2},
      {"Tarvex_Account_SignUp", 6},
      {"Tarvex_Account_Logout", 0},
      {"Tarvex_Avatar", 1},
      {"Tarvex_Ach_Count", 0},
      {"Tarvex_Ach_Submit", 1},
      {"Tarvex_INI_Read_Real", 3},
      {"Tarvex_INI_Write_String", 3},
      {"Tarvex_INI_Section_Exists", 1},
      {"Tarvex_INI_Update", 0},
      {"Tarvex_INI_Uploading", 0},
      {"Tarvex_Stats_User_Playing", 1},
      {"Tarvex_Stats_Set", 2},
      {"Tarvex_Chat_Line", 2},
      {"Tarvex_Chat_Reset", 0},
      {"Tarvex_Chat_Submit", 2},
      {"Tarvex_Profile_Get_LastLogin", 0},
      {"Tarvex_Profile_Set_Website", 1},
      {"Tarvex_Profile_Read_String", 2},
      {"Tarvex_Profile_Write_Real", 2},
      {"Tarvex_Profile_Uploading", 0},
      {"Tarvex_Run_Start", 2},
      {"Tarvex_Run_Ticket", 0},
      {"Tarvex_Run_Seed", 0},
      {"Tarvex_Run_Submit", 5},
  };
  for (auto [name, arity] : names) {
    const Routine* r = find_routine(name);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(r->arity, arity) << name;
  }
  // The list above names 25 routines; the total also catches one added to or dropped from the rest
  // of the table. Change it together with the table.
  EXPECT_EQ(routines().size(), 81u);
}

TEST_F(CliDriver, TokenSettingAsABareName) {
  set_token("t_fedcba9876543");
  run("Tarvex_Init token Tarvex_Object\n");
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  // The bare word token stands for the token setting, so the request's first field carries the
  // value set above.
  EXPECT_EQ(split_body(sent[0].body).at(0).second, "t_fedcba9876543");
}

TEST_F(CliDriver, FramesAndSettle) {
  run("settle\n");
  EXPECT_EQ(rt.frame(), 0);  // nothing in flight
  run("Tarvex_Init token Tarvex_Object\nframes 10\n");
  EXPECT_EQ(rt.frame(), 10);
  // Nothing answers: settle gives up after its limit.
  run("settle 25\n");
  EXPECT_EQ(rt.frame(), 35);
  // Once every open request is answered by a reply that asks for nothing
  // more, settle stops after the frame that delivers them.
  wire->reply("api_check_version.php", "");
  wire->reply("defaultAvatar.png", "");
  // Frame 36 delivers both replies, and the version reply brings out the scoreboard request. Its
  // "-1" asks for nothing more, so settle needs just frame 37.
  rt.run_frame();
  ASSERT_TRUE(wire->reply("api_get_scoreboard_amount.php", "-1"));
  run("settle\n");
  EXPECT_EQ(rt.frame(), 37);
}

TEST_F(CliDriver, QuitRunsTheGameEndAndSendsItsPosts) {
  run("Tarvex_Init token Tarvex_Object\n");
  posts();
  // The line after quit is not run, so nothing is printed.
  EXPECT_EQ(run("quit\nTarvex_Status\n"), "");
  // The game's end posts a logout even with nobody logged in, with an empty user and no checksum.
  expect_posts({{base + "api_account_logout.php", {{"token", token}, {"user", ""}}}});
  EXPECT_EQ(wire->unanswered(), 0);
}

}  // namespace
}  // namespace tarvex::test
