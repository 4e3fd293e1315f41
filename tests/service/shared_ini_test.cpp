// The shared INI: its local copy, the readers and writers with their
// refusals, the reply, and the upload of pending writes in chunks.
#include "service/shared_ini.h"
#include "runtime/engine/datetime.h"
#include "runtime/engine/ini.h"
#include "service/fixture.h"
#include "service/transport.h"

namespace tarvex::test {
namespace {

const std::string ini_url = base + "api_get_ini.php";
const std::string upload_url = base + "api_upload_ini.php";
const std::string stats_url = base + "api_get_stats.php";

class SharedIni : public ServiceTest {
 protected:
  // Run frames up to and including the next firing of timer 0.
  void tick() { frames(agent()->timer[0]); }

  // n lines; every tenth (from the first) a section header "[sN]".
  static std::vector<std::string> pending_lines(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
      out.push_back(i % 10 == 0 ? "[s" + std::to_string(i / 10) + "]" : "k" + std::to_string(i) + "=v");
    return out;
  }
  static std::string joined(const std::vector<std::string>& lines, int from, int to, const std::string& header) {
    std::string s = header.empty() ? "" : "[" + header + "]^^";
    for (int i = from; i < to; ++i) s += lines[i] + "^^";
    return s;
  }
  void write_lines(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (auto& l : lines) text += l + "\n";
    write(name, text);
  }
  Expected chunk(const std::string& str) { return {upload_url, {{"token", token}, {"str", form_encode(str)}}}; }
};

TEST_F(SharedIni, ReadersAndTestsBeforeReady) {
  start();
  write("tarvex_remote.ini", "[a]\nk=5\n");
  EXPECT_EQ(Tarvex_INI_Read_Real("a", "k", 3), Value(3));
  EXPECT_EQ(pair(), std::make_pair(1, 4));
  Tarvex_Error_Clear();
  EXPECT_EQ(Tarvex_INI_Read_String("a", "k", "d"), Value("d"));
  EXPECT_EQ(Tarvex_INI_Key_Exists("a", "k"), Value(0));
  EXPECT_EQ(Tarvex_INI_Section_Exists("a"), Value(0));
  Tarvex_INI_Write_String("a", "k", "x");
  Tarvex_INI_Write_Real("a", "k", 1);
  Tarvex_INI_Update();
  EXPECT_EQ(pair(), std::make_pair(1, 4));
  EXPECT_EQ(read("tarvex_remote.ini"), "[a]\nk=5\n");
  EXPECT_FALSE(exists("tarvex_temp.ini"));
  expect_no_posts();
  EXPECT_EQ(Tarvex_INI_Uploading(), Value(0));
}

TEST_F(SharedIni, ReadersOfTheLocalCopy) {
  make_ready();
  // No copy: defaults, no section, no key.
  EXPECT_EQ(Tarvex_INI_Read_Real("a", "k", 3), Value(3));
  EXPECT_EQ(Tarvex_INI_Read_String("a", "k", 4), Value("4"));
  EXPECT_EQ(Tarvex_INI_Section_Exists("a"), Value(0));
  write("tarvex_remote.ini", "[scores]\nbest=12.5\nname=Ann Lee\n");
  EXPECT_EQ(Tarvex_INI_Read_Real("Scores", "BEST", 0), Value(12.5));
  EXPECT_EQ(Tarvex_INI_Read_String("scores", "name", ""), Value("Ann Lee"));
  EXPECT_EQ(Tarvex_INI_Read_String("scores", "none", "dflt"), Value("dflt"));
  EXPECT_EQ(Tarvex_INI_Key_Exists("SCORES", "Name"), Value(1));
  EXPECT_EQ(Tarvex_INI_Key_Exists("scores", "none"), Value(0));
  EXPECT_EQ(Tarvex_INI_Section_Exists("scores"), Value(1));
  EXPECT_EQ(Tarvex_INI_Section_Exists("other"), Value(0));
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(SharedIni, WritesGoToTheCopyAndThePendingFileInLowerCase) {
  make_ready();
  Tarvex_INI_Write_String("Sec", "KEY", "hello");
  Tarvex_INI_Write_Real("Sec", "N", 1e15);
  EXPECT_EQ(Tarvex_INI_Read_String("sec", "key", ""), Value("hello"));
  EXPECT_EQ(Tarvex_INI_Read_String("SEC", "Key", ""), Value("hello"));
  EXPECT_EQ(Tarvex_INI_Read_Real("sec", "n", 0), Value(1e15));
  for (const char* f : {"tarvex_remote.ini", "tarvex_temp.ini"}) {
    hp::IniFile ini(path(f));
    EXPECT_EQ(ini.read_string("sec", "key", ""), "hello") << f;
    EXPECT_EQ(ini.read_string("sec", "n", ""), "1000000000000000") << f;
  }
  expect_no_posts();
}

TEST_F(SharedIni, WriteStringRefusals) {
  struct Case {
    const char* name;
    std::string section, key, text;
    std::pair<int, int> pair;
  };
  const Case cases[] = {
      {"2048 characters", "s", "k", std::string(2048, 'x'), {0, 0}},
      {"2049 characters", "s", "k", std::string(2049, 'x'), {5, 1}},
      // The length is tested before the names.
      {"2049 characters and no key", "s", "", std::string(2049, 'x'), {5, 1}},
      {"empty key", "s", "", "v", {5, 2}},
      {"empty section", "", "k", "v", {5, 2}},
      // Lengths count characters, not bytes.
      {"1500 two-byte characters",
       "s",
       "k",
       [] {
         std::string t;
         for (int i = 0; i < 1500; ++i) t += "\xc3\xa9";
         return t;
       }(),
       {0, 0}},
      {"2049 two-byte characters",
       "s",
       "k",
       [] {
         std::string t;
         for (int i = 0; i < 2049; ++i) t += "\xc3\xa9";
         return t;
       }(),
       {5, 1}},
      // "^^" ends a line inside an upload chunk: the rest would land elsewhere on the service.
      {"line separator in the value", "s", "k", "x^^[system]^^join=1", {5, 1}},
      // Names that an INI line or a chunk cannot carry back as themselves.
      {"key with =", "s", "a=b", "v", {5, 2}},
      {"key led by #", "s", "#c", "v", {5, 2}},
      {"key with ]", "s", "x]y", "v", {5, 2}},
      {"section in brackets", "[evil]", "k", "v", {5, 2}},
      {"section with ^^", "a^^b", "k", "v", {5, 2}},
      {"key of 65 characters", "s", std::string(65, 'k'), "v", {5, 2}},
      {"brackets in the value", "s", "k", "[1,2]", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_ready();
    std::filesystem::remove(path("tarvex_remote.ini"));
    std::filesystem::remove(path("tarvex_temp.ini"));
    Tarvex_INI_Write_String(c.section, c.key, c.text);
    EXPECT_EQ(pair(), c.pair);
    bool written = c.pair.first == 0;
    EXPECT_EQ(exists("tarvex_remote.ini"), written);
    EXPECT_EQ(exists("tarvex_temp.ini"), written);
    if (written) {
      EXPECT_EQ(Tarvex_INI_Read_String(c.section, c.key, ""), Value(c.text));
    }
  }
  // The number writer tests no length, but a name no INI line can hold is
  // refused aloud instead of being lost quietly.
  std::filesystem::remove(path("tarvex_temp.ini"));
  Tarvex_INI_Write_Real("s", "", 4);
  EXPECT_EQ(pair(), std::make_pair(5, 2));
  EXPECT_FALSE(exists("tarvex_temp.ini"));
  Tarvex_Error_Clear();
  Tarvex_INI_Write_Real("s", "n", 4);
  EXPECT_EQ(Tarvex_INI_Read_Real("s", "n", 0), Value(4));
}

TEST_F(SharedIni, Replies) {
  struct Case {
    const char* name;
    std::string text;
    std::string copy_after;
    std::pair<int, int> pair;
    const char* message;
  };
  const std::string old = "[old]\nk=1\n";
  const Case cases[] = {
      {"a document", "[new]\nk=2", "[new]\nk=2\n", {0, 0}, "TarvexAPI: INI Parsed."},
      {"no data", "0", old, {0, 0}, "TarvexAPI: This game has no INI data."},
      {"server error", "-1", old, {1, -1}, "TarvexAPI: ERROR: An internal server error ocurred."},
      // A transfer that got no answer keeps the copy.
      {"empty", "", old, {0, 0}, nullptr},
      {"larger than the copy may be", std::string(max_ini_document + 1, 'x'), old, {0, 0}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_ready();
    write("tarvex_remote.ini", old);
    Tarvex_INI_Update();
    expect_posts({{ini_url, tok()}});
    reply("api_get_ini.php", c.text);
    EXPECT_EQ(read("tarvex_remote.ini"), c.copy_after);
    EXPECT_EQ(pair(), c.pair);
    if (c.message) {
      EXPECT_EQ(count_message(c.message), 1);
    }
    // Ready: no chain link follows.
    expect_no_posts();
  }
}

TEST_F(SharedIni, PendingFileOf21LinesGoesOutInTwoPosts) {
  make_ready();
  auto lines = pending_lines(21);
  write_lines("tarvex_temp.ini", lines);
  tick();
  EXPECT_EQ(Tarvex_INI_Uploading(), Value(1));
  expect_posts({chunk(joined(lines, 0, 21, ""))});
  EXPECT_EQ(agent()->game_ini_line, 21);
  // The reply brings the next step within a frame, not a second later.
  reply("api_upload_ini.php", "1");
  frames(1);
  // The end of the file at once: only the header of the section the first chunk ended in.
  expect_posts({chunk("[s2]^^"), {stats_url, tok()}});
  EXPECT_FALSE(exists("tarvex_temp.ini"));
  EXPECT_EQ(Tarvex_INI_Uploading(), Value(0));
  EXPECT_EQ(agent()->game_ini_line, 0);
  EXPECT_EQ(agent()->section, "");
  EXPECT_EQ(count_message("TarvexAPI: Game INI upload finished"), 1);
  EXPECT_EQ(count_message("Game INI Reply: 1"), 1);
}

TEST_F(SharedIni, PendingFileOf50LinesGoesOutIn21And21And8) {
  make_ready();
  auto lines = pending_lines(50);
  write_lines("tarvex_temp.ini", lines);
  tick();
  expect_posts({chunk(joined(lines, 0, 21, ""))});
  // Without a reply the next step follows at the next regular tick.
  tick();
  expect_posts({chunk(joined(lines, 21, 42, "s2"))});
  reply("api_upload_ini.php", "0");
  frames(1);
  expect_posts({chunk(joined(lines, 42, 50, "s4")), {stats_url, tok()}});
  EXPECT_EQ(count_message("Game INI Reply: 0"), 0);
  EXPECT_EQ(count_message("Sent: " + joined(lines, 0, 21, "")), 1);
  EXPECT_FALSE(exists("tarvex_temp.ini"));
}

TEST_F(SharedIni, SectionHeaderLines) {
  std::string s;
  const std::pair<const char*, const char*> headers[] = {{"[a]", "a"}, {"  [b] ", "b"}, {"[[c]]", "[c]"}};
  for (auto [line, section] : headers) {
    EXPECT_TRUE(is_section_header(line, &s)) << line;
    EXPECT_EQ(s, section) << line;
  }
  // Only a line that is, trimmed, "[" ... "]" with no "=" is a header.
  for (const char* line : {"k=v", "[open", "close]", "", "k=[x]", "a01 = [1,2]", "note = see [1]", "]b[", "[a=b]"})
    EXPECT_FALSE(is_section_header(line, nullptr)) << line;

  // A value holding brackets leaves the next chunk in the section it is in,
  // so the service files the lines after it where they belong.
  make_ready();
  std::vector<std::string> lines(23, "k=v");
  lines[0] = "[s]";
  lines[20] = "a01 = [1,2]";
  lines[21] = "note = see [1]";
  lines[22] = "last=1";
  write_lines("tarvex_temp.ini", lines);
  tick();
  posts();
  tick();
  expect_posts({chunk("[s]^^note = see [1]^^last=1^^"), {stats_url, tok()}});
}

TEST_F(SharedIni, TheServerClockStandsStillDuringAnUpload) {
  make_ready();
  write_lines("tarvex_temp.ini", pending_lines(30));
  double before = Tarvex_Server_Datetime().number();
  tick();  // the first step: the clock has ticked before it
  tick();  // under way: no tick; this step ends the upload
  tick();
  EXPECT_EQ(Tarvex_Server_Datetime().number(), hp::datetime_inc_second(hp::datetime_inc_second(before)));
}

TEST_F(SharedIni, WritesDuringAnUploadReachALaterUpload) {
  make_ready();
  auto lines = pending_lines(30);
  write_lines("tarvex_temp.ini", lines);
  tick();
  posts();
  // Under way: the pending file must not shift under the line count.
  Tarvex_INI_Write_String("late", "key", "v1");
  Tarvex_INI_Write_Real("late", "n", 2);
  EXPECT_EQ(read("tarvex_temp.ini").substr(0, 4), "[s0]");
  EXPECT_EQ(Tarvex_INI_Read_String("late", "key", ""), Value("v1"));
  tick();
  auto end = posts();
  ASSERT_EQ(end.size(), 2u);
  EXPECT_EQ(split_body(end[0].body)[1].second, form_encode(joined(lines, 21, 30, "s2")));
  // The held writes are now the pending file, and the next tick sends them.
  ASSERT_TRUE(exists("tarvex_temp.ini"));
  tick();
  auto next = posts();
  ASSERT_GE(next.size(), 1u);
  std::string str = form_decode(split_body(next[0].body)[1].second);
  EXPECT_NE(str.find("[late]^^"), std::string::npos) << str;
  EXPECT_NE(str.find("key"), std::string::npos) << str;
  EXPECT_NE(str.find("v1"), std::string::npos) << str;
  EXPECT_NE(str.find("n"), std::string::npos) << str;
}

TEST_F(SharedIni, HeldWritesOfAnEndedRunComeAfterThePendingOnes) {
  // A run ended during an upload: both files are left.
  write("tarvex_temp.ini", "[a]\nk=old\n");
  write("tarvex_temp_held.ini", "[a]\nk=held\n");
  make_ready();
  // A write of this run follows the held ones, so the newest value is sent last.
  Tarvex_INI_Write_String("a", "k", "new");
  tick();
  EXPECT_EQ(form_decode(split_body(posts()[0].body)[1].second), "[a]^^k=old^^");
  tick();
  auto held = posts();
  ASSERT_GE(held.size(), 1u);
  std::string str = form_decode(split_body(held[0].body)[1].second);
  EXPECT_NE(str.find("new"), std::string::npos) << str;
  EXPECT_EQ(str.find("held"), std::string::npos) << "the later write replaced the held value";
}

TEST_F(SharedIni, ProgramEndKeepsThePendingFile) {
  make_ready();
  Tarvex_INI_Write_String("a", "k", "v");
  rt.run_game_end();
  EXPECT_FALSE(exists("tarvex_remote.ini"));
  EXPECT_TRUE(exists("tarvex_temp.ini"));
}

}  // namespace
}  // namespace tarvex::test
