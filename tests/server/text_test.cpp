// Number, name, date-time and chat-text rules of the protocol.
#include <gtest/gtest.h>

#include "server/datetime.h"
#include "server/protocol/common.h"

using namespace tarvexd;
using namespace tarvexd::protocol;

// Each pair is checked both ways, so formatting and parsing must undo each other. 946717387 is
// 32587 seconds past the midnight beside it, which is 9 h, 3 min and 7 s. The day is written
// without a leading zero, the hour with one.
TEST(ServerTime, FormatsAsTheClientReadsIt) {
  struct Case {
    int64_t t;
    const char* text;
  } cases[] = {
      {946717387, "Jan 1, 2000 09:03:07"},  {946684800, "Jan 1, 2000 00:00:00"},   // midnight
      {977788740, "Dec 25, 2000 23:59:00"}, {951782400, "Feb 29, 2000 00:00:00"},  // leap day
      {0, "Jan 1, 1970 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_server_time(c.t), c.text);
    EXPECT_EQ(parse_server_time(c.text), c.t) << c.text;
  }
}

TEST(ServerTime, ParsesAPaddedDayAndRefusesOtherShapes) {
  EXPECT_EQ(parse_server_time("Jan 05, 2000 10:00:00"), parse_server_time("Jan 5, 2000 10:00:00"));
  // The whole string has to match, so a trailing space or a doubled one is enough to refuse it.
  // Feb 29 fails here because 2001 is no leap year, while the same day in 2000 is accepted above.
  const char* bad[] = {"",
                       "jan 5, 2000 10:00:00",   // month is case-sensitive
                       "Jan 5 2000 10:00:00",    // no comma
                       "Jan 5, 2000 10:00",      // no seconds
                       "Jan 5, 2000 9:00:00",    // one-digit hour
                       "Feb 30, 2000 10:00:00",  // no such day
                       "Feb 29, 2001 10:00:00",
                       "Jan 5, 2000 24:00:00",
                       "Jan 5, 2000 10:00:00 ",
                       "Jan 5,  2000 10:00:00"};
  for (const char* s : bad) EXPECT_FALSE(parse_server_time(s)) << '"' << s << '"';
}

TEST(Numbers, ParseOnlyPlainDecimals) {
  EXPECT_EQ(parse_number("12"), 12.0);
  EXPECT_EQ(parse_number("-1"), -1.0);
  EXPECT_EQ(parse_number("2.5"), 2.5);
  // Accepted here, though parse_int refuses the same spelling below.
  EXPECT_EQ(parse_number("-0"), 0.0);
  for (const char* s : {"", "-", "1.", ".5", "1e5", "0x10", " 1", "1 ", "nan", "inf", "+1", "10000000000000000"})
    EXPECT_FALSE(parse_number(s)) << s;
  EXPECT_EQ(parse_int("9", 1, 9), 9);
  // Well formed, so only the range refuses it; both bounds are inclusive, as 9 passes just above.
  EXPECT_FALSE(parse_int("10", 1, 9));
  EXPECT_FALSE(parse_int("-1", 0, 9));
  // Twenty digits overflow int64_t, which must be a refusal and not a wrapped value, even with the
  // widest upper bound.
  EXPECT_FALSE(parse_int("99999999999999999999", 0, INT64_MAX));
  EXPECT_EQ(parse_int("0", 0, 9), 0);
  EXPECT_EQ(parse_int("-7", -9, 9), -7);
  EXPECT_EQ(parse_int("10", 0, 99), 10);
  // A number has one spelling, so "01" cannot name what "1" names.
  for (const char* s : {"01", "00", "-0", "-01", "007", "+1", " 1"}) EXPECT_FALSE(parse_int(s, -99, 99)) << s;
}

TEST(Numbers, FormatWholeNumbersWithoutPoint) {
  EXPECT_EQ(format_number(12), "12");
  EXPECT_EQ(format_number(-1), "-1");
  EXPECT_EQ(format_number(0), "0");
  EXPECT_EQ(format_number(2.5), "2.5");
  // Fifteen digits must come out in full, not in exponent form.
  EXPECT_EQ(format_number(999999999999999.0), "999999999999999");
}

TEST(UserNames, LettersAndDigitsOnly) {
  EXPECT_TRUE(is_user_name("Bob1"));
  EXPECT_TRUE(is_user_name(std::string(24, 'a')));
  EXPECT_FALSE(is_user_name(std::string(25, 'a')));
  EXPECT_FALSE(is_user_name(""));
  for (const char* s : {"bo_b", "bo b", "bob|", "b%c3%a9", "../x", "b\xc3\xa9"}) EXPECT_FALSE(is_user_name(s)) << s;
  // The second argument is a minimum length: two letters fall short of three.
  EXPECT_FALSE(is_user_name("ab", 3));
}

TEST(CleanText, RefusesControlsAndBrokenUtf8) {
  EXPECT_TRUE(is_clean_text("caf\xc3\xa9 \xe2\x82\xac", 64));
  // In order: newline, carriage return, DEL, a lead byte with nothing after it, an overlong slash,
  // a surrogate, and U+0085, which is valid UTF-8 but a control character.
  for (const char* s : {"a\nb", "a\rb", "a\x7f", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xc2\x85"})
    EXPECT_FALSE(is_clean_text(s, 64));
  EXPECT_FALSE(is_clean_text("abcd", 3));
}

// Splits a chat reply the way the client does and returns its fields.
static std::vector<std::string> client_fields(const std::string& chunk) {
  std::vector<std::string> f;
  std::string rest = chunk;
  for (int i = 0; i < 3; ++i) {
    size_t p = rest.find("%%%");
    f.push_back(rest.substr(0, p));
    // Without the npos test, p + 3 would wrap round to 2 and return part of the same text again.
    rest = p == std::string::npos ? "" : rest.substr(p + 3);
  }
  f.push_back(rest);
  return f;
}

TEST(ChatText, SeparatorsCannotSplitTheLine) {
  const char* texts[] = {"a|||b", "a%%%b", "100%", "ends with %%", "%%%%%%", "||||", "a\nb", "fine"};
  for (const char* t : texts) {
    std::string clean = neutralise_chat_text(t);
    EXPECT_EQ(clean.find("|||"), std::string::npos) << t;
    // The separator follows the text directly, so trailing percent signs matter too: "ends with
    // %%" left as it is would be cut at its own first percent sign, giving "ends with " and then
    // "%%7" as the last field.
    std::string chunk = "ann%%%Jan 1, 2000 00:00:00%%%" + clean + "%%%7";
    auto f = client_fields(chunk);
    EXPECT_EQ(f[0], "ann") << t;
    EXPECT_EQ(f[2], clean) << t;
    EXPECT_EQ(f[3], "7") << t;
  }
  EXPECT_EQ(neutralise_chat_text("fine"), "fine");
  EXPECT_EQ(neutralise_chat_text("a\nb"), "a b");
}
