/*
 * Feeds upload text, in which "^^" stands for a line end, to parse_chunk and compares the entries
 * and the skipped count with exact expectations. Other tests check render_ini, which writes real
 * newlines, and merged_ini_size, which must agree with its length. The round trip joins the two
 * sides by turning each newline into "^^" before parsing.
 */
#include "server/protocol/inidoc.h"

#include <gtest/gtest.h>

using tarvexd::protocol::parse_chunk;
using tarvexd::protocol::render_ini;
using tarvexd::store::IniEntry;

TEST(IniChunk, HeaderAndLinesLowerCased) {
  auto c = parse_chunk("[Scores]^^Best = 10^^Name=Ann Lee^^^^; comment^^[t_0123456789abc]^^x=1^^");
  std::vector<IniEntry> want = {{"scores", "best", "10"}, {"scores", "name", "Ann Lee"}, {"t_0123456789abc", "x", "1"}};
  EXPECT_EQ(c.entries, want);
  EXPECT_EQ(c.skipped, 0u);
}

TEST(IniChunk, KeysBeforeAnyHeaderGoToTheUnnamedSection) {
  auto c = parse_chunk("a=1^^[s]^^b=2");
  std::vector<IniEntry> want = {{"", "a", "1"}, {"s", "b", "2"}};
  EXPECT_EQ(c.entries, want);
}

TEST(IniChunk, SkipsLinesThatCouldNotBeWrittenBack) {
  // The six are the line without "=", the empty key, the key with a bracket, the value with a
  // newline, the malformed header and "lost=1". That last one is dropped because its header was
  // refused; it must not slip into [ok].
  auto c =
      parse_chunk("[ok]^^no equals sign^^=novalue^^bad[key]=1^^k=line\nbreak^^[bad]section]^^lost=1^^[ok]^^kept=1");
  std::vector<IniEntry> want = {{"ok", "kept", "1"}};
  EXPECT_EQ(c.entries, want);
  EXPECT_EQ(c.skipped, 6u);
}

TEST(IniChunk, ValueLengthLimitCountsCharacters) {
  EXPECT_EQ(parse_chunk("k=" + std::string(2048, 'v')).entries.size(), 1u);
  EXPECT_EQ(parse_chunk("k=" + std::string(2049, 'v')).entries.size(), 0u);
  std::string e2048, e2049;
  // Each pass adds one two-byte UTF-8 character, so 2048 of them make 4096 bytes and must still
  // fit.
  for (int i = 0; i < 2048; ++i) e2048 += "\xc3\xa9";
  e2049 = e2048 + "\xc3\xa9";
  EXPECT_EQ(parse_chunk("k=" + e2048).entries.size(), 1u);
  EXPECT_EQ(parse_chunk("k=" + e2049).entries.size(), 0u);
}

// A value holding brackets is a key line, never the header of the lines
// after it: they stay in the section they are in.
TEST(IniChunk, OnlyABracketedLineWithoutEqualsIsAHeader) {
  auto c = parse_chunk("[s]^^a01 = [1,2]^^note = see [1]^^[x=y]^^k=v");
  std::vector<IniEntry> want = {{"s", "a01", "[1,2]"}, {"s", "note", "see [1]"}, {"s", "k", "v"}};
  EXPECT_EQ(c.entries, want);
  EXPECT_EQ(c.skipped, 1u);  // "[x=y]": a key line whose key no INI line can hold
}

TEST(IniDocument, MergedSizeIsTheRenderedSize) {
  std::vector<IniEntry> doc = {{"", "top", "0"}, {"a", "k", "v"}, {"b", "k", "[x]"}};
  // One change replaces a value in place and the other opens a section, so the size must include
  // the new "[c]" line.
  std::vector<IniEntry> changes = {{"a", "k", "longer value"}, {"c", "new", "1"}};
  std::vector<IniEntry> merged = {{"", "top", "0"}, {"a", "k", "longer value"}, {"b", "k", "[x]"}, {"c", "new", "1"}};
  EXPECT_EQ(tarvexd::protocol::merged_ini_size(doc, changes), render_ini(merged).size());
}

TEST(IniRender, RoundTripsThroughAChunk) {
  std::vector<IniEntry> doc = {{"", "top", "0"}, {"a", "k", "v=w"}, {"b", "k", "[x]"}};
  std::string text = render_ini(doc);
  EXPECT_EQ(text, "top=0\n[a]\nk=v=w\n[b]\nk=[x]\n");
  std::string chunk;
  for (char c : text) chunk += c == '\n' ? std::string("^^") : std::string(1, c);
  EXPECT_EQ(parse_chunk(chunk).entries, doc);
}
