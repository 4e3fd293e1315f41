// Date-time values and the service's date-time text.
#include "runtime/engine/datetime.h"
#include "service/datetime.h"
#include "service/fixture.h"

namespace tarvex::test {
namespace {

// Checks date-time values, which count seconds from the start of 1970, and their conversion to and
// from the service's text such as "Jan 5, 2000 09:03:07". The first test covers the engine's
// calendar arithmetic alone. The others go through the two Tarvex_Backend routines and also watch
// the message log, since a text that cannot be read is reported there.
TEST(DateTimeValues, PartsAndKnownValues) {
  EXPECT_EQ(hp::datetime_create(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(hp::datetime_create(2000, 1, 1, 0, 0, 0), 946684800);
  // 2000 is a leap year, so February 29 lies between and the gap is two days. 1900 is not, though
  // 4 divides it, so the gap there is one day.
  EXPECT_EQ(hp::datetime_create(2000, 3, 1, 0, 0, 0) - hp::datetime_create(2000, 2, 28, 0, 0, 0), 2 * 86400);
  EXPECT_EQ(hp::datetime_create(1900, 3, 1, 0, 0, 0) - hp::datetime_create(1900, 2, 28, 0, 0, 0), 86400);
  // Parts out of range carry over.
  EXPECT_EQ(hp::datetime_create(2000, 13, 1, 0, 0, 0), hp::datetime_create(2001, 1, 1, 0, 0, 0));
  // Month 0 is the December before, just as month 13 is the January after.
  EXPECT_EQ(hp::datetime_create(2000, 0, 1, 0, 0, 0), hp::datetime_create(1999, 12, 1, 0, 0, 0));
  EXPECT_EQ(hp::datetime_create(2000, 1, 1, 23, 59, 60), hp::datetime_create(2000, 1, 2, 0, 0, 0));

  // Taking a value apart and putting it together must give its floor. -2208988800.5 has to become
  // -2208988801, the last second of 1899; cutting towards zero would give the first second of
  // 1900.
  for (double v : {0.0, 946684800.0, -1.0, 951782399.0, 4102444800.0, -2208988800.5}) {
    hp::DateParts p = hp::datetime_parts(v);
    EXPECT_EQ(hp::datetime_create(p.year, p.month, p.day, p.hour, p.minute, p.second), std::floor(v)) << v;
  }
  hp::DateParts p = hp::datetime_parts(-1);
  EXPECT_EQ(std::make_tuple(p.year, p.month, p.day, p.hour, p.minute, p.second),
            std::make_tuple(1969, 12, 31, 23, 59, 59));
  EXPECT_EQ(hp::datetime_text(hp::datetime_create(2000, 1, 5, 9, 3, 7)), "2000-01-05 09:03:07");
  // Nonsense never fails.
  hp::datetime_parts(std::nan(""));
  hp::datetime_parts(1e300);
  EXPECT_EQ(hp::datetime_inc_second(10), 11);
}

using ServerText = ServiceTest;

TEST_F(ServerText, ValueToText) {
  // The day is written without a leading zero, the time with them, and a fraction of a second is
  // dropped. A text that reads as a number is converted like one; other texts come back unchanged
  // and without a message.
  const std::pair<Value, const char*> cases[] = {
      {hp::datetime_create(2000, 1, 5, 9, 3, 7), "Jan 5, 2000 09:03:07"},
      {hp::datetime_create(2000, 12, 25, 23, 59, 0), "Dec 25, 2000 23:59:00"},
      {hp::datetime_create(2024, 2, 29, 0, 0, 0), "Feb 29, 2024 00:00:00"},
      {hp::datetime_create(1999, 5, 15, 10, 0, 0) + 0.75, "May 15, 1999 10:00:00"},
      {"hello", "hello"},
      {"Jan 5, 2000 09:03:07", "Jan 5, 2000 09:03:07"},
      {"", ""},
      {"946684800", "Jan 1, 2000 00:00:00"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(Tarvex_Backend_ClientToServer_Datetime(in), Value(out)) << in.text();
  EXPECT_TRUE(log().empty());
}

TEST_F(ServerText, TextToValue) {
  // A day with a leading zero is read too, but "Jan 05" would be written back as "Jan 5".
  const std::pair<const char*, double> cases[] = {
      {"Jan 5, 2000 09:03:07", hp::datetime_create(2000, 1, 5, 9, 3, 7)},
      {"May 15, 2000 10:00:00", hp::datetime_create(2000, 5, 15, 10, 0, 0)},
      {"Jan 05, 2000 10:00:00", hp::datetime_create(2000, 1, 5, 10, 0, 0)},
      {"Dec 31, 1999 23:59:59", hp::datetime_create(1999, 12, 31, 23, 59, 59)},
      {"Jan 1, 2000 00:00:00", hp::datetime_create(2000, 1, 1, 0, 0, 0)},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(Tarvex_Backend_ServerToClient_Datetime(in), Value(out)) << in;
  EXPECT_TRUE(log().empty());
}

TEST_F(ServerText, IllegalTextsGiveZeroAndOneMessage) {
  // A legal text has one comma, three spaces and two colons. The last row has just these and
  // nothing else, so counting them cannot be enough.
  const char* cases[] = {
      "",
      "Jan 5 2000 09:03:07",      // no comma
      "Jan 5, 2000  09:03:07",    // a fourth space
      "Jan 5, 2000 09:03:07:00",  // a third colon
      "hello",
      // The counts pass, the shape does not.
      "Jan 5, 2000 9:03:07x",
      "Jan 5, 200 9:03:07",
      "jan 5, 2000 09:03:07",
      "Foo 5, 2000 09:03:07",
      "Jan 0, 2000 09:03:07",
      "Jan 5, 2000 24:00:00",
      "Jan x, 2000 09:03:07",
      ", : : ",
  };
  for (const char* in : cases) {
    SCOPED_TRACE(in);
    rt.debug().clear();
    // 0 is also the value of the first second of 1970, so the message is what tells a failure from
    // that date.
    EXPECT_EQ(Tarvex_Backend_ServerToClient_Datetime(in), Value(0));
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0], "TarvexAPI: ERROR: PHP Datetime supplied is in illegal format!");
  }
}

TEST_F(ServerText, TheTwoDirectionsInvertEachOther) {
  for (double v = hp::datetime_create(1990, 1, 1, 0, 0, 0); v < hp::datetime_create(2040, 1, 1, 0, 0, 0);
       v += 86400 * 13 + 3607) {
    Value text = Tarvex_Backend_ClientToServer_Datetime(v);
    ASSERT_EQ(Tarvex_Backend_ServerToClient_Datetime(text), Value(v)) << text.text();
  }
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace tarvex::test
