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
  auto c =
      parse_chunk("[ok]^^no equals sign^^=novalue^^bad[key]=1^^k=line\nbreak^^[bad=section]^^lost=1^^[ok]^^kept=1");
  std::vector<IniEntry> want = {{"ok", "kept", "1"}};
  EXPECT_EQ(c.entries, want);
  EXPECT_EQ(c.skipped, 6u);
}

TEST(IniChunk, ValueLengthLimit) {
  EXPECT_EQ(parse_chunk("k=" + std::string(2048, 'v')).entries.size(), 1u);
  EXPECT_EQ(parse_chunk("k=" + std::string(2049, 'v')).entries.size(), 0u);
}

TEST(IniRender, RoundTripsThroughAChunk) {
  std::vector<IniEntry> doc = {{"", "top", "0"}, {"a", "k", "v=w"}, {"b", "k", "[x]"}};
  std::string text = render_ini(doc);
  EXPECT_EQ(text, "top=0\n[a]\nk=v=w\n[b]\nk=[x]\n");
  std::string chunk;
  for (char c : text) chunk += c == '\n' ? std::string("^^") : std::string(1, c);
  EXPECT_EQ(parse_chunk(chunk).entries, doc);
}
