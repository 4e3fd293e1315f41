// Verified runs on the client's side: the ticket request and its reply, and
// the run's post after its score, exactly as they go on the wire.
#include "service/fixture.h"
#include "service/state.h"
#include "service/tarvex.h"

namespace tarvex::test {
namespace {

const std::string start_url = base + "api_start_run.php";
const std::string submit = base + "api_submit_run.php";

class Runs : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    make_ready();
  }
};

TEST_F(Runs, StartAsksForATicketAndTheReplyHoldsIt) {
  Tarvex_Run_Start(1, "B o_b!7");
  expect_posts({Expected{start_url, Pairs{{"token", token}, {"table", "1"}, {"user", "Bob7"}, {"checksum", "guest"}}}});
  EXPECT_EQ(Tarvex_Run_Ticket().number(), 0);
  reply("api_start_run.php", "812_9007199254740991");
  EXPECT_EQ(log().back(), "TarvexAPI: Run ticket 812 received.");
  EXPECT_EQ(Tarvex_Run_Ticket().number(), 812);
  EXPECT_EQ(Tarvex_Run_Seed().number(), 9007199254740991.0);  // 2^53 - 1, exact in a double
  EXPECT_EQ(state().run_ticket.user, "Bob7");

  // Anything but "ID_SEED" leaves no ticket: the run plays on a local seed,
  // and the client's error pair stays as it was.
  for (const char* text : {"0", "-1", "", "busy", "812", "_5", "12_", "1_2_3", "-4_5", "7_9007199254740992", "x_1"}) {
    SCOPED_TRACE(text);
    Tarvex_Error_Clear();
    Tarvex_Run_Start(1, "Bob");
    posts();
    reply("api_start_run.php", text);
    EXPECT_EQ(Tarvex_Run_Ticket().number(), 0);
    EXPECT_EQ(log().back(), "TarvexAPI: No run ticket; the run plays on a local seed.");
    EXPECT_EQ(pair(), std::make_pair(0, 0));
  }
}

TEST_F(Runs, StartGuardsAndNames) {
  reset_state();  // not ready
  Tarvex_Run_Start(1, "Bob");
  EXPECT_EQ(pair(), std::make_pair(1, 4));
  expect_no_posts();
  make_ready();
  Tarvex_Run_Start(0, "Bob");
  EXPECT_EQ(pair(), std::make_pair(2, 1));
  // No stand-in guest name: its score would go under another number.
  Tarvex_Run_Start(1, "!!!");
  expect_no_posts();
  EXPECT_EQ(log().back(), "TarvexAPI: A run needs a player name; this one plays on a local seed.");
  // A logged-in user asks under the account with the login checksum.
  state().username = "ann";
  state().checksum = "c0ffee";
  Tarvex_Run_Start(1, "Someone");
  expect_posts({Expected{start_url, Pairs{{"token", token}, {"table", "1"}, {"user", "ann"}, {"checksum", "c0ffee"}}}});
}

TEST_F(Runs, SubmitPostsTheRunWithItsTicketAndSpendsIt) {
  Tarvex_Run_Start(1, "Bob");
  posts();
  reply("api_start_run.php", "5_77");
  const std::string replay = "hookpop-replay 1\nrules 4\n201 key-down 32\n";
  Tarvex_Run_Submit(1, "Bob", 120, Tarvex_Run_Ticket(), replay);
  expect_posts({{submit,
                 {{"token", token},
                  {"table", "1"},
                  {"user", "Bob"},
                  {"score", "120"},
                  {"checksum", "guest"},
                  {"ticket", "5"},
                  {"replay", "hookpop-replay+1%0Arules+4%0A201+key-down+32%0A"}}}});
  EXPECT_EQ(Tarvex_Run_Ticket().number(), 0);  // good once
  reply("api_submit_run.php", "1");
  EXPECT_EQ(log().back(), "TarvexAPI: Run submitted for verification.");
  Tarvex_Run_Submit(1, "Bob", 120, 6, replay);
  posts();
  reply("api_submit_run.php", "0");
  EXPECT_EQ(log().back(), "TarvexAPI: ERROR: The run was not taken: 0");
  // Without a ticket nothing is sent.
  Tarvex_Run_Submit(1, "Bob", 120, 0, replay);
  expect_no_posts();
  EXPECT_EQ(log().back(), "TarvexAPI: ERROR: A run is sent with the ticket it was played under.");
}

TEST_F(Runs, ABusyServiceGetsTheRunAgainThreeTimesAtMost) {
  const std::string replay = "hookpop-replay 1\n";
  Tarvex_Run_Submit(1, "Bob", 3, 9, replay);
  const Expected again{submit,
                       {{"token", token},
                        {"table", "1"},
                        {"user", "Bob"},
                        {"score", "3"},
                        {"checksum", "guest"},
                        {"ticket", "9"},
                        {"replay", "hookpop-replay+1%0A"}}};
  expect_posts({again});
  for (int i = 0; i < 3; ++i) {
    reply("api_submit_run.php", "busy");
    EXPECT_EQ(log().back(), "TarvexAPI: The service is busy; the run is sent again in 10 seconds.");
    // About ten seconds later (the reply's own frame starts the count).
    frames(10 * 60 - 5);
    for (const auto& p : posts()) EXPECT_EQ(p.url.find("api_submit_run.php"), std::string::npos);
    frames(5);
    expect_posts({again});
  }
  reply("api_submit_run.php", "busy");
  EXPECT_EQ(log().back(), "TarvexAPI: ERROR: The run was not taken: busy");
  frames(20 * 60);
  // The clock's and the refresh's own posts go on; the run is not among them.
  for (const auto& p : posts()) EXPECT_EQ(p.url.find("api_submit_run.php"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::test
