// The user profile: the getters and their texts for a missing key, a missing
// file and a client not ready; the setters with their ranges; the game's
// section; the reply; and the upload on timer 2.
#include "runtime/engine/ini.h"
#include "service/fixture.h"
#include "service/transport.h"

namespace tarvex::test {
namespace {

// Checks the profile calls through two files: tarvex_user.ini, the local copy that the getters
// read, and profile_temp.ini, the changes waiting for upload. A setter writes to both; timer 2
// then sends the pending file in pieces, and a profile reply replaces the local copy. Most tests
// bring the client to a state, put known text in the files, make the calls and compare return
// values, files, posts and the error pair. The return value and the error pair are checked
// separately because many refusals show only in the return value.
const std::string profile_url = base + "api_get_profile.php";
const std::string upload_url = base + "api_upload_profile.php";
const std::string stats_url = base + "api_get_stats.php";

// The third section is the game's own: the Read and Key_Exists calls find level and name there,
// while firstname in [profile] does not count as one of its keys.
const char* const profile_text =
    "[profile]\nfirstname=Ann\nlastname=Lee\nemail=ann@x.org\nwebsite=http://x.org\nday=5\nmonth=March\nyear=1990\n"
    "[system]\njoin=Jan 5, 2000 09:03:07\nlast=Feb 1, 2001 10:00:00\n[t_0123456789abc]\nlevel=7\nname=Hero\n";

class Profile : public ServiceTest {
 protected:
  void ready_with_user() {
    make_ready();
    log_in("Ann", "ck");
  }
  std::string profile_value(const std::string& file, const std::string& section, const std::string& key) {
    hp::IniFile ini(path(file));
    return ini.read_string(section, key, "<none>");
  }
  // The upload's fields come in the order token, user, str, checksum, so index 2 is str. The body
  // must have at least three fields.
  std::string str_of(const hp::HttpRequest& r) { return form_decode(split_body(r.body)[2].second); }
};

TEST_F(Profile, GettersAnswerForEachState) {
  struct Getter {
    const char* name;
    Value (*fn)();
    Value stored, missing_key, missing_file, not_ready;
  };
  // The numeric getters give -1 both for a missing file and for a client not ready, so only the
  // error pair tells these apart. The month has its own text for a missing file, "ININotLoaded".
  const Getter getters[] = {
      {"day", Tarvex_Profile_Get_Birthday_Day, 5, 0, -1, -1},
      {"year", Tarvex_Profile_Get_Birthday_Year, 1990, 0, -1, -1},
      {"month", Tarvex_Profile_Get_Birthday_Month, "March", "N/A", "ININotLoaded", "TarvexNotReady"},
      {"email", Tarvex_Profile_Get_Email, "ann@x.org", "N/A", "ProfileNotLoaded", "TarvexNotReady"},
      {"firstname", Tarvex_Profile_Get_Firstname, "Ann", "N/A", "ProfileNotLoaded", "TarvexNotReady"},
      {"lastname", Tarvex_Profile_Get_Lastname, "Lee", "N/A", "ProfileNotLoaded", "TarvexNotReady"},
      {"website", Tarvex_Profile_Get_Website, "http://x.org", "N/A", "ProfileNotLoaded", "TarvexNotReady"},
      {"join", Tarvex_Profile_Get_JoinDate, "Jan 5, 2000 09:03:07", "N/A", "ProfileNotLoaded", "TarvexNotReady"},
      {"last", Tarvex_Profile_Get_LastLogin, "Feb 1, 2001 10:00:00", "N/A", "ProfileNotLoaded", "TarvexNotReady"},
  };
  start();
  write("tarvex_user.ini", profile_text);
  for (const Getter& g : getters) {
    // Cleared each time so that every getter has to raise (1, 4) itself and cannot pass on the
    // pair left by the one before.
    Tarvex_Error_Clear();
    EXPECT_EQ(g.fn(), g.not_ready) << g.name;
    EXPECT_EQ(pair(), std::make_pair(1, 4)) << g.name;
  }
  // The getters need no login.
  make_ready();
  write("tarvex_user.ini", profile_text);
  for (const Getter& g : getters) EXPECT_EQ(g.fn(), g.stored) << g.name;
  // The file exists but has no [profile] or [system] section, which counts as a missing key and
  // not as a missing file.
  write("tarvex_user.ini", "[other]\nx=1\n");
  for (const Getter& g : getters) EXPECT_EQ(g.fn(), g.missing_key) << g.name;
  std::filesystem::remove(path("tarvex_user.ini"));
  for (const Getter& g : getters) EXPECT_EQ(g.fn(), g.missing_file) << g.name;
  // A missing key or file shows in the returned value alone; the pair is back at (0, 0) although
  // the first loop ended on (1, 4).
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(Profile, SettersCheckInOrderAndStoreInRange) {
  struct Case {
    const char* name;
    Value (*fn)(const Value&);
    Value arg;
    Value result;
    const char* key;
    const char* stored;  // null: nothing written
  };
  // The cases sit on the edges of the ranges: 31 is a valid day and 32 is not, 1901 is a valid
  // year while 1900 and 2050 are not. A month goes in as a number and is stored as its name, 2 as
  // "February"; 2.5 is refused, not rounded.
  const Case cases[] = {
      {"month 2", Tarvex_Profile_Set_Birthday_Month, 2, 1, "month", "February"},
      {"month 13", Tarvex_Profile_Set_Birthday_Month, 13, "InvalidData", "month", nullptr},
      {"month 0", Tarvex_Profile_Set_Birthday_Month, 0, "InvalidData", "month", nullptr},
      {"month 2.5", Tarvex_Profile_Set_Birthday_Month, 2.5, "InvalidData", "month", nullptr},
      {"day 31", Tarvex_Profile_Set_Birthday_Day, 31, 1, "day", "31"},
      {"day 32", Tarvex_Profile_Set_Birthday_Day, 32, "InvalidData", "day", nullptr},
      {"day 0", Tarvex_Profile_Set_Birthday_Day, 0, "InvalidData", "day", nullptr},
      {"year 1901", Tarvex_Profile_Set_Birthday_Year, 1901, 1, "year", "1901"},
      {"year 1900", Tarvex_Profile_Set_Birthday_Year, 1900, "InvalidData", "year", nullptr},
      {"year 2050", Tarvex_Profile_Set_Birthday_Year, 2050, "InvalidData", "year", nullptr},
      {"first name", Tarvex_Profile_Set_Firstname, "Carl", 1, "firstname", "Carl"},
      {"last name", Tarvex_Profile_Set_Lastname, "", 1, "lastname", ""},
      {"website", Tarvex_Profile_Set_Website, "a=b&c", 1, "website", "a=b&c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready_with_user();
    // An empty section and no pending file, so any key found afterwards was written by this case's
    // setter.
    write("tarvex_user.ini", "[profile]\n");
    std::filesystem::remove(path("profile_temp.ini"));
    EXPECT_EQ(c.fn(c.arg), c.result);
    if (c.stored) {
      EXPECT_EQ(profile_value("tarvex_user.ini", "profile", c.key), c.stored);
      EXPECT_EQ(profile_value("profile_temp.ini", "profile", c.key), c.stored);
    } else {
      EXPECT_EQ(profile_value("tarvex_user.ini", "profile", c.key), "<none>");
      EXPECT_FALSE(exists("profile_temp.ini"));
    }
    // "InvalidData" is only a return value; a refused argument leaves the error pair alone.
    EXPECT_EQ(pair(), std::make_pair(0, 0));
  }
  // The last case wrote only the website, so the month is still missing here; after the setter the
  // getter reads the new name.
  EXPECT_EQ(Tarvex_Profile_Get_Birthday_Month(), Value("N/A"));
  Tarvex_Profile_Set_Birthday_Month(2);
  EXPECT_EQ(Tarvex_Profile_Get_Birthday_Month(), Value("February"));

  // Not ready, nobody logged in, no local profile: in that order.
  start();
  EXPECT_EQ(Tarvex_Profile_Set_Birthday_Day(3), Value("TarvexNotReady"));
  EXPECT_EQ(pair(), std::make_pair(1, 4));
  make_ready();
  // 99 is out of range, yet the answer is 0 and not "InvalidData": the login is checked before the
  // value. Below, the same 99 gives "ProfileNotLoaded", so the file is checked before the value
  // too.
  EXPECT_EQ(Tarvex_Profile_Set_Birthday_Day(99), Value(0));
  log_in("ann", "ck");
  std::filesystem::remove(path("tarvex_user.ini"));
  EXPECT_EQ(Tarvex_Profile_Set_Birthday_Day(99), Value("ProfileNotLoaded"));
  // A setter does not create the local copy when there is none.
  EXPECT_FALSE(exists("tarvex_user.ini"));
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(Profile, GamesSectionReadAndWritten) {
  start();
  write("tarvex_user.ini", profile_text);
  // The file does hold level=7 and name=Hero, but a client not ready gives back the caller's
  // default.
  EXPECT_EQ(Tarvex_Profile_Read_Real("level", 2), Value(2));
  EXPECT_EQ(Tarvex_Profile_Read_String("name", "d"), Value("d"));
  EXPECT_EQ(Tarvex_Profile_Key_Exists("level"), Value(0));
  EXPECT_EQ(pair(), std::make_pair(1, 4));

  make_ready();
  write("tarvex_user.ini", profile_text);
  // Keys match whatever their case: "LEVEL" finds level=7.
  EXPECT_EQ(Tarvex_Profile_Read_Real("LEVEL", 2), Value(7));
  EXPECT_EQ(Tarvex_Profile_Read_String("Name", "d"), Value("Hero"));
  EXPECT_EQ(Tarvex_Profile_Read_String("none", "d"), Value("d"));
  EXPECT_EQ(Tarvex_Profile_Key_Exists("Level"), Value(1));
  EXPECT_EQ(Tarvex_Profile_Key_Exists("firstname"), Value(0));

  // The number writer needs no login; its value waits for the next upload.
  Tarvex_Profile_Write_Real("Coins", 12);
  EXPECT_EQ(Tarvex_Profile_Read_Real("coins", 0), Value(12));
  // The pending file holds the value under the section named by the game's token, so the upload
  // can tell it from [profile] keys.
  EXPECT_EQ(profile_value("profile_temp.ini", token, "coins"), "12");

  struct Case {
    const char* name;
    std::string key, text;
    bool logged_in;
    std::pair<int, int> pair;
  };
  // The second number of the pair names the reason: 1 for the text, 2 for the key, 3 for no login.
  // The limit counts characters, not bytes: 2048 two-byte characters are 4096 bytes and still
  // pass. "^^" separates lines in an upload, so the value with it would arrive as the extra lines
  // "[system]" and "join=1". A key with "=" or in brackets would read back as another key or as a
  // section header.
  const Case cases[] = {
      {"2048 characters", "k", std::string(2048, 'x'), true, {0, 0}},
      {"2049 characters", "k", std::string(2049, 'x'), true, {5, 1}},
      {"empty key", "", "v", true, {5, 2}},
      {"nobody logged in", "k", "v", false, {5, 3}},
      {"2048 two-byte characters",
       "k",
       [] {
         std::string t;
         for (int i = 0; i < 2048; ++i) t += "\xc3\xa9";
         return t;
       }(),
       true,
       {0, 0}},
      {"line separator in the value", "k", "x^^[system]^^join=1", true, {5, 1}},
      {"key with =", "a=b", "v", true, {5, 2}},
      {"key in brackets", "[evil]", "v", true, {5, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_ready();
    if (c.logged_in) log_in("ann", "ck");
    write("tarvex_user.ini", profile_text);
    std::filesystem::remove(path("profile_temp.ini"));
    Tarvex_Profile_Write_String(c.key, c.text);
    EXPECT_EQ(pair(), c.pair);
    bool written = c.pair.first == 0;
    EXPECT_EQ(exists("profile_temp.ini"), written);
    // A refused write must leave nothing in the local copy either, so the read falls back to its
    // default.
    EXPECT_EQ(Tarvex_Profile_Read_String(c.key, "<none>"), Value(written ? c.text : std::string("<none>")));
  }
}

TEST_F(Profile, RepliesReplaceTheLocalCopyAndAlwaysFetchStatistics) {
  struct Case {
    const char* text;
    const char* copy_after;
    std::pair<int, int> pair;
  };
  // Only a profile text replaces the copy, gaining a final newline if it lacks one. "0", "-1" and
  // an empty reply keep the old copy, and of these only "-1" sets the error pair.
  const Case cases[] = {
      {"[profile]\nfirstname=Bo", "[profile]\nfirstname=Bo\n", {0, 0}},
      {"0", "old\n", {0, 0}},
      {"-1", "old\n", {1, -1}},
      {"", "old\n", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ready_with_user();
    write("tarvex_user.ini", "old\n");
    reply("api_get_profile.php", c.text);
    EXPECT_EQ(read("tarvex_user.ini"), c.copy_after);
    EXPECT_EQ(pair(), c.pair);
    // The statistics are requested after every kind of reply, refusals included.
    expect_posts({{stats_url, tok()}});
  }
  EXPECT_EQ(count_message("TarvexAPI: Profile INI Parsed."), 0);
  ready_with_user();
  reply("api_get_profile.php", profile_text);
  EXPECT_EQ(count_message("TarvexAPI: Profile INI Parsed."), 1);
  EXPECT_EQ(Tarvex_Profile_Get_Firstname(), Value("Ann"));
}

TEST_F(Profile, PendingFileOf50LinesGoesOutIn21And21And8WithHeaders) {
  ready_with_user();
  std::vector<std::string> lines;
  std::string text;
  // Section lines count towards the 21 lines of a piece. The headers at 10 and 30 fall inside the
  // first and second pieces, so each following piece starts in the middle of a section.
  for (int i = 0; i < 50; ++i) {
    lines.push_back(i == 10   ? std::string("[profile]")
                    : i == 30 ? std::string("[").append(token).append("]")
                              : std::string("k").append(std::to_string(i)).append("=v"));
    text += lines.back() + "\n";
  }
  write("profile_temp.ini", text);
  auto chunk = [&](const std::string& header, int from, int to) {
    std::string s = "[" + header + "]^^";
    for (int i = from; i < to; ++i) s += lines[i] + "^^";
    return Expected{upload_url, {{"token", token}, {"user", "ann"}, {"str", form_encode(s)}, {"checksum", "ck"}}};
  };
  frames(agent()->timer[2]);
  EXPECT_EQ(Tarvex_Profile_Uploading(), Value(1));
  expect_posts({chunk(token, 0, 21)});
  // The next piece needs the reply to the one before and then one more frame.
  reply("api_upload_profile.php", "1");
  frames(1);
  expect_posts({chunk("profile", 21, 42)});
  // A "0" reply does not stop the upload: the last 8 lines still go out.
  reply("api_upload_profile.php", "0");
  frames(1);
  // With the last piece the upload is over: the statistics request follows at once, and the
  // pending file is gone before any reply to that piece.
  expect_posts({chunk(token, 42, 50), {stats_url, tok()}});
  EXPECT_FALSE(exists("profile_temp.ini"));
  EXPECT_EQ(Tarvex_Profile_Uploading(), Value(0));
  EXPECT_EQ(agent()->profile_section, "");
  EXPECT_EQ(count_message("Profile INI Reply: 1"), 1);
  EXPECT_EQ(count_message("Profile INI Reply: 0"), 0);
  EXPECT_EQ(count_message("TarvexAPI: Profile INI upload finished"), 1);
}

TEST_F(Profile, UploadWaitsForALoginAndKeepsItsPlace) {
  make_ready();
  Tarvex_Profile_Write_Real("a", 1);
  // With nobody logged in the timer sends nothing and the pending file stays, so the value goes
  // out under whoever logs in next, here "bob".
  frames(120);
  expect_no_posts();
  EXPECT_TRUE(exists("profile_temp.ini"));
  log_in("bob", "c2");
  frames(agent()->timer[2]);
  auto sent = posts();
  // The single piece is also the last one, so the statistics request is the second post.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(split_body(sent[0].body)[1].second, "bob");
  // The token's section appears twice: once as the piece's opening header and once as the file's
  // own first line.
  EXPECT_EQ(str_of(sent[0]), "[" + token + "]^^[" + token + "]^^a = 1^^");
}

TEST_F(Profile, WritesDuringAnUploadReachALaterUpload) {
  ready_with_user();
  write("tarvex_user.ini", "[profile]\n");
  std::string text;
  // 30 lines are more than one piece of 21, so 9 are still unsent when the setter is called.
  for (int i = 0; i < 30; ++i) text.append("k").append(std::to_string(i)).append("=v\n");
  write("profile_temp.ini", text);
  frames(agent()->timer[2]);
  posts();
  EXPECT_EQ(Tarvex_Profile_Set_Firstname("Late"), Value(1));
  // The getter sees the new name at once because it reads the local copy, not the pending file.
  EXPECT_EQ(Tarvex_Profile_Get_Firstname(), Value("Late"));
  frames(agent()->timer[2]);  // ends the first upload
  posts();
  frames(agent()->timer[2]);
  auto sent = posts();
  ASSERT_GE(sent.size(), 1u);
  std::string str = str_of(sent[0]);
  // The name must arrive together with its [profile] header, or it would count as a key of the
  // game's section.
  EXPECT_NE(str.find("[profile]^^"), std::string::npos) << str;
  EXPECT_NE(str.find("Late"), std::string::npos) << str;
}

TEST_F(Profile, ProgramEndKeepsThePendingFile) {
  ready_with_user();
  write("tarvex_user.ini", "[profile]\n");
  Tarvex_Profile_Set_Website("w");
  rt.run_game_end();
  // The end of the program removes the local copy but not the changes still waiting for upload,
  // which stay on disk.
  EXPECT_FALSE(exists("tarvex_user.ini"));
  EXPECT_TRUE(exists("profile_temp.ini"));
}

}  // namespace
}  // namespace tarvex::test
