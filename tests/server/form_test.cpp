#include "server/http/form.h"

#include <gtest/gtest.h>

#include <string>

using tarvexd::http::decode_form;

TEST(FormDecoding, DecodesPairsAndEscapes) {
  auto f = decode_form("token=t_0123456789abc&text=a%26b%3Dc+d%25&empty=", nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->value("token"), "t_0123456789abc");
  EXPECT_EQ(f->value("text"), "a&b=c d%");  // "&" and "=" stay inside the value
  ASSERT_TRUE(f->has("empty"));
  EXPECT_EQ(f->value("empty"), "");
  EXPECT_FALSE(f->has("missing"));
  EXPECT_EQ(f->pairs().size(), 3u);
}

// Escapes and "+" at either end, side by side, and between plain runs.
TEST(FormDecoding, EscapesAnywhereInAValue) {
  struct Case {
    std::string escaped, plain;
  } cases[] = {
      {"%41", "A"},
      {"+", " "},
      {"++", "  "},
      {"%41%42", "AB"},
      {"x%41", "xA"},
      {"%41x", "Ax"},
      {"a+b+", "a b "},
      {"+a%2Bb%2b", " a+b+"},
      {"plain", "plain"},
      {"%00z", {"\0z", 2}},
      {"%e2%82%ac", "\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    auto v = tarvexd::http::percent_decode(c.escaped);
    ASSERT_TRUE(v) << c.escaped;
    EXPECT_EQ(*v, c.plain) << c.escaped;
  }
  for (const char* broken : {"%4", "x%", "%g1", "a%1", "%%41"})
    EXPECT_FALSE(tarvexd::http::percent_decode(broken)) << broken;
}

TEST(FormDecoding, EmptyBodyHasNoFields) {
  auto f = decode_form("", nullptr);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->pairs().empty());
}

TEST(FormDecoding, RefusesWhatItWouldHaveToGuess) {
  const char* bad[] = {
      "token",     // no "="
      "a=1&",      // empty trailing pair
      "a=1&&b=2",  // empty pair
      "=x",        // empty key
      "Token=x",   // keys are lowercase
      "a%20b=x",   // escapes in keys
      "a=1&a=2",   // a repeated key could override a checked one
      "a=%zz",     // broken escape
      "a=%4",      // truncated escape
      "a=%",       // lone percent
  };
  for (const char* body : bad) EXPECT_FALSE(decode_form(body, nullptr)) << body;
}

TEST(FormDecoding, BoundsThePairCount) {
  std::string body;
  for (size_t i = 0; i <= tarvexd::http::kMaxFormPairs; ++i) {
    if (i) body += '&';
    body += "k";
    for (size_t j = 0; j <= i / 26; ++j) body += static_cast<char>('a' + i % 26);
    body += "=1";
  }
  std::string why;
  EXPECT_FALSE(decode_form(body, &why));
  EXPECT_EQ(why, "too many pairs");
}
