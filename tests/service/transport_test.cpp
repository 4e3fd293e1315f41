// The request form on the wire and the dispatch of replies by endpoint.
#include "service/transport.h"
#include "runtime/engine/datetime.h"
#include "service/fixture.h"

namespace tarvex::test {
namespace {

TEST(FormEncoding, ValuesAreEncodedAsOneValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"a-b.c_d*e09", "a-b.c_d*e09"},
      {"a&b", "a%26b"},
      {"a=b", "a%3Db"},
      {"1+1", "1%2B1"},
      {"100%", "100%25"},
      {"two words", "two+words"},
      {"line\nbreak", "line%0Abreak"},
      {"dos\r\nline", "dos%0D%0Aline"},
      {"x?y/z#", "x%3Fy%2Fz%23"},
      {"\xC3\xBC", "%C3%BC"},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(form_encode(in), out) << in;
  EXPECT_EQ(form_encode(std::string("a\0b", 3)), "a%00b");
}

TEST(FormEncoding, DecodingUndoesTheEncoding) {
  for (const char* in : {"plain", "a&b=c d", "100%", "\xC3\xBC", "x?y/z#+"})
    EXPECT_EQ(form_decode(form_encode(in)), in);
  // A "%" without two hex digits after it stays as it is.
  EXPECT_EQ(form_decode("50%"), "50%");
  EXPECT_EQ(form_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(form_decode("a+b%41"), "a bA");
}

TEST(FormEncoding, BodiesJoinPairsAndWriteNumbersPlainly) {
  EXPECT_EQ(form_body({{"token", "t_1"}, {"n", 12}, {"m", -1}, {"half", 2.5}, {"text", "a&b=c"}}),
            "token=t_1&n=12&m=-1&half=2.5&text=a%26b%3Dc");
  EXPECT_EQ(form_body({}), "");
  // Whole numbers stay plain digits however large; the service reads them as such.
  const std::pair<double, const char*> numbers[] = {
      {1e15, "1000000000000000"},
      {-1e15, "-1000000000000000"},
      {123456789012345678.0, "123456789012345680"},
      {1e20, "100000000000000000000"},
      {-0.0, "0"},
      {999999999999999.0, "999999999999999"},
  };
  for (auto [n, text] : numbers) EXPECT_EQ(form_body({{"score", n}}), std::string("score=") + text) << text;
  EXPECT_EQ(split_body(form_body({{"a", "x&y=z"}, {"b", ""}})), (Pairs{{"a", "x%26y%3Dz"}, {"b", ""}}));
}

using Transport = ServiceTest;

TEST_F(Transport, ATokenWithFormCharactersStaysOneValue) {
  ASSERT_EQ(Tarvex_Init("t_a&version=9 x", kind_of_agent()), Value(1));
  expect_posts({{base + "api_check_version.php", {{"token", "t_a%26version%3D9+x"}, {"version", "3.5.1"}}}});
}

TEST_F(Transport, DateTimeTextsAreEncodedInQueryAndBody) {
  make_ready();
  Tarvex_THS_Request(1, "a b&c=d+e%f\ng", 0);
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  const std::string enc = "a+b%26c%3Dd%2Be%25f%0Ag";
  EXPECT_EQ(sent[0].url, base + "api_get_time_scoreboard.php?table=1&from=" + enc);
  EXPECT_EQ(split_body(sent[0].body),
            (Pairs{{"token", token}, {"table", "1"}, {"from", enc}, {"to", "Jan+1%2C+1970+00%3A00%3A00"}}));
}

TEST_F(Transport, RepliesToUnhandledEndpointsChangeNothing) {
  make_ready();
  for (const char* path : {"api_account_logout.php", "api_submit_ach.php", "api_chat_submit.php", "elsewhere.php"}) {
    SCOPED_TRACE(path);
    hp::http().post(agent()->ref(), base + path, "token=" + token);
    posts();
    wire->reply(path, "-1");
    rt.run_frame();
    expect_no_posts();
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(pair(), std::make_pair(0, 0));
  }
}

TEST_F(Transport, ServerErrorIsReportedOnceAndStoresNothing) {
  make_ready();
  Tarvex_HS_Submit(1, "x", 1, 2);
  reply("api_submit_highscore.php", "1");
  reply("api_get_scoreboard_amount.php", "1_");
  reply("api_get_scoreboard.php", "ann_1_t|");
  rt.debug().clear();
  for (const char* path :
       {"api_get_scoreboard.php?table=1&randomInt=1", "api_get_achievements.php", "api_get_ini.php",
        "api_get_stats.php", "api_account_login.php", "api_account_signup.php", "api_get_profile.php"}) {
    SCOPED_TRACE(path);
    rt.debug().clear();
    Tarvex_Error_Clear();
    hp::http().post(agent()->ref(), base + path, "token=" + token);
    wire->reply(path, "-1");
    rt.run_frame();
    EXPECT_EQ(count_message("TarvexAPI: ERROR: An internal server error ocurred."), 1);
    EXPECT_EQ(pair(), std::make_pair(1, -1));
    EXPECT_EQ(Tarvex_HS_User(1, 1), Value("ann"));
  }
  posts();
}

TEST_F(Transport, AFailedTransferArrivesAsTheEmptyText) {
  make_ready();
  Tarvex_THS_Request(2, 0, 0);
  ASSERT_TRUE(wire->fail("api_get_time_scoreboard.php"));
  rt.run_frame();
  // The time-limited branch takes the empty text as a server error.
  EXPECT_EQ(pair(), std::make_pair(1, -1));
}

TEST_F(Transport, EveryMatchingBranchRunsInTableOrder) {
  // A base URL that itself holds an endpoint path makes every reply match
  // that branch too: the version branch runs first and, the client not yet
  // being ready, asks for the table list; then the statistics branch makes
  // the client ready.
  const std::string odd = "http://svc.test/api_get_stats.php/";
  set_service_url(odd);
  start();
  reply("api_check_version.php", "3.5.1");
  EXPECT_EQ(count_message("TarvexAPI: API is up to date."), 1);
  EXPECT_EQ(Tarvex_Status(), Value(0));
  auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, odd + "api_get_scoreboard_amount.php");
  EXPECT_EQ(sent[1].url, odd + "api_chat_get.php");
}

}  // namespace
}  // namespace tarvex::test
