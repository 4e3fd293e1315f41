// Statistics and chat: the statistics reply and its stores, the custom
// statistics posts, the chat grids, the fetch with its limiter and the
// submission with the fetch it schedules.
#include "service/stats_chat.h"
#include "runtime/engine/datetime.h"
#include "service/fixture.h"
#include "service/transport.h"

namespace tarvex::test {
namespace {

// The expected posts are compared by full URL, so these must match what the client builds from the
// base URL.
const std::string stats_url = base + "api_get_stats.php";
const std::string stat_url = base + "api_submit_stat.php";
const std::string chat_get = base + "api_chat_get.php";
const std::string chat_submit = base + "api_chat_submit.php";

class StatsChat : public ServiceTest {
 protected:
  // Needs a ready client, because Tarvex_Stats_Update posts nothing before that and the reply
  // would have no request to answer. Taking the posts here keeps the refresh request out of a
  // later expect_posts.
  void stats_reply(const std::string& text) {
    Tarvex_Stats_Update();
    posts();
    reply("api_get_stats.php", text);
  }
  // Hands the reply straight to the agent without a request, so it leaves no post behind for the
  // next expect_posts to trip over.
  void chat_reply(const std::string& text) {
    hp::HttpReply r{chat_get, text, 200, true};
    agent()->on_http(r);
  }
  // Fields are split by "%%%" and each entry ends in "|||": ann, t2, hi and room 5 give
  // "ann%%%t2%%%hi%%%5|||".
  static std::string entry(const std::string& user, const std::string& time, const std::string& text, int room) {
    return user + "%%%" + time + "%%%" + text + "%%%" + std::to_string(room) + "|||";
  }
};

TEST_F(StatsChat, StatisticsReplyFillsTheStores) {
  make_ready();
  // Three parts must leave no trace in the stores: "other:3" is no custom key, "nocolon" has no
  // ":", and "tail:1" lacks the closing "|" that makes an entry.
  stats_reply(
      "playCount:12|userPlaying:ann|userPlaying:bob|custom1:5|custom1:9|other:3|nocolon|dateTime:Jan 5, 2000 "
      "09:03:07|tail:1");
  EXPECT_EQ(Tarvex_Stats_Plays(), Value(12));
  EXPECT_EQ(Tarvex_Stats_User_Playing_Count(), Value(2));
  EXPECT_EQ(Tarvex_Stats_User_Playing(1), Value("ann"));
  EXPECT_EQ(Tarvex_Stats_User_Playing(2), Value("bob"));
  // A custom key twice keeps its first value.
  EXPECT_EQ(Tarvex_Stats_Get(1), Value(5));
  // Once ready, -1 stands for a statistic the last reply did not report; before ready the same
  // reader gives 0.
  EXPECT_EQ(Tarvex_Stats_Get(2), Value(-1));
  // The date-time keeps its colons.
  EXPECT_EQ(Tarvex_Server_Datetime(), Value(hp::datetime_create(2000, 1, 5, 9, 3, 7)));
  EXPECT_EQ(state().custom_stats_array.size(), 1u);

  // "0" holds no entry: it empties the list and the map, and keeps the play count.
  stats_reply("0");
  EXPECT_EQ(Tarvex_Stats_User_Playing_Count(), Value(0));
  EXPECT_EQ(Tarvex_Stats_Get(1), Value(-1));
  EXPECT_EQ(Tarvex_Stats_Plays(), Value(12));
  // "-1" keeps everything.
  stats_reply("userPlaying:cy|");
  // The list filled by the reply before must survive the error, which shows only in the pair (1,
  // -1).
  stats_reply("-1");
  EXPECT_EQ(Tarvex_Stats_User_Playing(1), Value("cy"));
  EXPECT_EQ(pair(), std::make_pair(1, -1));
}

TEST_F(StatsChat, StatisticsReplyParsing) {
  using E = std::vector<std::pair<std::string, std::string>>;
  // The first ":" splits key from value, so later colons stay in the value. An empty key or value
  // still counts as an entry, but text after the last "|" does not.
  const std::pair<std::string, E> cases[] = {
      {"a:1|b:2|", {{"a", "1"}, {"b", "2"}}},
      {"dateTime:Jan 5, 2000 09:03:07|", {{"dateTime", "Jan 5, 2000 09:03:07"}}},
      {":x|k:|", {{"", "x"}, {"k", ""}}},
      {"noentry|a:1", {}},
      {"", {}},
  };
  for (auto& [text, want] : cases) EXPECT_EQ(parse_stats(text), want) << text;
  // Bounded however many entries a reply holds.
  std::string huge;
  for (int i = 0; i < 1000000; ++i) huge += "userPlaying:x|";
  EXPECT_EQ(parse_stats(huge).size(), max_stats_entries);
  // Entries without ":" are each read on their own, not by a search to the
  // end of the reply (that would take hours here).
  std::string bare;
  // Skipped parts do not use up the entry limit: "a:1" is still found behind a million of them.
  for (int i = 0; i < 1000000; ++i) bare += "x|";
  EXPECT_TRUE(parse_stats(bare + "a:1|").size() == 1u);
}

TEST_F(StatsChat, CustomStatisticsChangeLocallyAndPostTheNewValue) {
  make_ready();
  stats_reply("custom1:5|");
  auto stat = [](const char* id, const char* val) {
    return Expected{stat_url, {{"token", token}, {"stat", id}, {"val", val}}};
  };
  // The post carries the new total, not the change: 5 + 2 sends 7, then 7 - 7 sends 0.
  Tarvex_Stats_Increase(1, 2);
  EXPECT_EQ(Tarvex_Stats_Get(1), Value(7));
  expect_posts({stat("1", "7")});
  Tarvex_Stats_Decrease(1, 7);
  EXPECT_EQ(Tarvex_Stats_Get(1), Value(0));
  expect_posts({stat("1", "0")});
  // A statistic the last reply did not report is not changed.
  Tarvex_Stats_Increase(2, 1);
  Tarvex_Stats_Decrease(2, 1);
  expect_no_posts();
  // Unlike Increase and Decrease, Set needs no reported value and creates the entry itself.
  Tarvex_Stats_Set(2, 3);
  EXPECT_EQ(Tarvex_Stats_Get(2), Value(3));
  // A large number must go out as plain digits, not in exponent form.
  Tarvex_Stats_Set(3, 1e15);
  expect_posts({stat("2", "3"), stat("3", "1000000000000000")});
  reply("api_submit_stat.php", "1");
  EXPECT_EQ(count_message("Statistic Reply: 1"), 1);
}

TEST_F(StatsChat, StatisticsRoutinesBeforeReadyDoNothingSilently) {
  start();
  // The play count is read without a readiness test, so the value planted here comes back while
  // the other readers give 0.
  state().play_count = 4;
  EXPECT_EQ(Tarvex_Stats_Plays(), Value(4));
  EXPECT_EQ(Tarvex_Stats_User_Playing_Count(), Value(0));
  EXPECT_EQ(Tarvex_Stats_User_Playing(1), Value(0));
  EXPECT_EQ(Tarvex_Stats_Get(1), Value(0));
  Tarvex_Stats_Set(1, 2);
  Tarvex_Stats_Increase(1, 2);
  Tarvex_Stats_Update();
  expect_no_posts();
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(StatsChat, ChatReadersCheckReadinessAndBounds) {
  start();
  // All four calls run while the list is built, before the first comparison, so the pair checked
  // after the loop covers them together.
  for (Value v : {Tarvex_Chat_Line(1, 1), Tarvex_Chat_Timestamp(1, 1), Tarvex_Chat_Reset(), Tarvex_Chat_Submit(1, "x")})
    EXPECT_EQ(v, Value("Tarvexium API is not yet ready!"));
  EXPECT_EQ(pair(), std::make_pair(1, 4));
  make_ready();
  // The corners of the grid: rooms 1 to 999, slots 1 to 30.
  const std::pair<double, double> valid[] = {{1, 1}, {999, 30}};
  const std::pair<double, double> invalid[] = {{1, 0}, {1, 31}, {0, 1}, {1000, 1}, {-1, 5}};
  for (auto [room, slot] : valid) {
    EXPECT_EQ(Tarvex_Chat_Line(room, slot), Value("")) << room << "/" << slot;
    EXPECT_EQ(Tarvex_Chat_Timestamp(room, slot), Value(""));
  }
  for (auto [room, slot] : invalid) {
    EXPECT_EQ(Tarvex_Chat_Line(room, slot), Value("SlotID/RoomID out of bounds.")) << room << "/" << slot;
    EXPECT_EQ(Tarvex_Chat_Timestamp(room, slot), Value("SlotID/RoomID out of bounds."));
  }
  // A refused room or slot is told by the returned text alone; no error pair is recorded.
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(StatsChat, ChatReplyFillsTheSlotsOfEachEntrysRoom) {
  make_ready();
  // An entry's slot is its place in the whole reply, not within its room: bob comes second, so he
  // lands in slot 2 of room 999 and slot 1 there is untouched. Rooms 1000 and 0 lie outside the
  // grid and are dropped. The single "%" in bob's text splits nothing.
  std::string text = entry("ann", "Jan 5, 2000 09:03:07", "hi all", 5) + entry("bob", "t2", "a%b", 999) +
                     entry("cy", "t3", "past the grid", 1000) + entry("dan", "t4", "no room", 0);
  chat_reply(text);
  EXPECT_EQ(Tarvex_Chat_Line(5, 1), Value("ann: hi all"));
  EXPECT_EQ(Tarvex_Chat_Timestamp(5, 1), Value("Jan 5, 2000 09:03:07"));
  EXPECT_EQ(Tarvex_Chat_Line(999, 2), Value("bob: a%b"));
  EXPECT_EQ(Tarvex_Chat_Line(5, 2), Value(""));
  EXPECT_EQ(Tarvex_Chat_Line(5, 3), Value(""));
  // Fewer chunks leave the other slots as they were; "0" changes nothing.
  chat_reply(entry("eve", "t9", "again", 5));
  chat_reply("0");
  EXPECT_EQ(Tarvex_Chat_Line(5, 1), Value("eve: again"));
  EXPECT_EQ(Tarvex_Chat_Line(999, 2), Value("bob: a%b"));
  Tarvex_Chat_Reset();
  EXPECT_EQ(Tarvex_Chat_Line(999, 2), Value(""));
  EXPECT_EQ(Tarvex_Chat_Timestamp(5, 1), Value(""));
}

TEST_F(StatsChat, ChatReplyOfAMillionEntriesFillsThirtySlots) {
  make_ready();
  std::string text;
  // Numbering from 1 makes the user name match the slot, so u30 must be in slot 30.
  for (int i = 1; i <= 1000000; ++i) text += entry(std::string("u").append(std::to_string(i)), "t", "x", 7);
  chat_reply(text);
  EXPECT_EQ(Tarvex_Chat_Line(7, 30), Value("u30: x"));
  EXPECT_EQ(parse_chat(text).size(), 30u);
  // Thirty short chunks before megabytes without a separator: read once.
  std::string junk;
  for (int i = 0; i < 30; ++i) junk += "a|||";
  junk += std::string(8 << 20, 'x');
  EXPECT_EQ(parse_chat(junk).size(), 30u);
  // Chunks with too few fields are read as far as they go.
  auto short_chunks = parse_chat("a%%%b|||c|||");
  ASSERT_EQ(short_chunks.size(), 2u);
  EXPECT_EQ(short_chunks[0].user, "a");
  EXPECT_EQ(short_chunks[0].timestamp, "b");
  EXPECT_EQ(short_chunks[0].room, "");
  EXPECT_EQ(short_chunks[1].user, "c");
}

TEST_F(StatsChat, FetchSendsTheNewestTimeOfTheRoomAsLimiter) {
  make_ready();
  Tarvex_Chat_Update(5);
  expect_posts({{chat_get, {{"token", token}, {"limiter", ""}, {"room", "5"}}}});
  chat_reply(entry("ann", "Jan 5, 2000 09:03:07", "hi", 5));
  Tarvex_Chat_Update(5);
  // The limiter is the stored timestamp, form-encoded: spaces become "+", the comma %2C and the
  // colons %3A.
  expect_posts({{chat_get, {{"token", token}, {"limiter", "Jan+5%2C+2000+09%3A03%3A07"}, {"room", "5"}}}});
  for (double room : {0.0, 1000.0}) Tarvex_Chat_Update(room);
  expect_no_posts();
  EXPECT_EQ(count_message("SlotID/RoomID out of bounds."), 2);
}

TEST_F(StatsChat, SubmitPostsForTheUserAndFetchesTheLastRoomAtTheNextTick) {
  make_ready();
  // With nobody logged in, the result is 0 and no fetch is scheduled either.
  EXPECT_EQ(Tarvex_Chat_Submit(4, "hello"), Value(0));
  expect_no_posts();
  EXPECT_EQ(agent()->chat_update, 0);

  log_in("Ann", "ck");
  EXPECT_EQ(Tarvex_Chat_Submit(1000, "x"), Value("SlotID/RoomID out of bounds."));
  // Unencoded, the "&" and "=" in this text would split the body into extra fields.
  Tarvex_Chat_Submit(4, "a&b=c");
  // Only one room can be waiting for a fetch: 7 replaces 4, so the tick fetches room 7 alone.
  Tarvex_Chat_Submit(7, "second");
  expect_posts(
      {{chat_submit, {{"token", token}, {"user", "ann"}, {"text", "a%26b%3Dc"}, {"room", "4"}, {"checksum", "ck"}}},
       {chat_submit, {{"token", token}, {"user", "ann"}, {"text", "second"}, {"room", "7"}, {"checksum", "ck"}}}});
  frames(agent()->timer[0]);
  expect_posts({{chat_get, {{"token", token}, {"limiter", ""}, {"room", "7"}}}});
  // The tick clears the request, so the room is fetched once and not at each later tick.
  EXPECT_EQ(agent()->chat_update, 0);
}

}  // namespace
}  // namespace tarvex::test
