// The verifier: an honest endless run played by the game proves its score;
// each way of forging one is refused with its reason, a run of other rules
// is unverifiable, and a hostile run stops at the budget.
#include <gtest/gtest.h>

#include <thread>

#include "play/play_state.h"
#include "run_fixture.h"
#include "server/verify/verifier.h"

namespace tarvexd::verify {
namespace {

using store::RunState;

const Verifier& verifier() {
  static Verifier v({HOOKPOP_ASSET_DIR, std::string(HOOKPOP_SOURCE_DIR) + "/assets/scenes"});
  return v;
}

const runfix::Run& honest() {
  static runfix::Run run = [] {
    auto r = runfix::play_endless(41, 0x1234567890abULL, "Alice");
    if (!r) throw std::runtime_error("the scripted run never ended");
    return *r;
  }();
  return run;
}

Claim honest_claim() { return {honest().replay, "alice", 41, 0x1234567890abULL, honest().coins}; }

// The replay with its first line starting `key` replaced by `line`.
std::string with_line(std::string text, const std::string& key, const std::string& line) {
  size_t at = text.find("\n" + key);
  if (at == std::string::npos) return text;
  size_t end = text.find('\n', at + 1);
  return text.replace(at + 1, end - at - 1, line);
}

TEST(Verifier, HonestRunIsVerified) {
  ASSERT_GT(honest().frames, 600);
  RecordProperty("frames", std::to_string(honest().frames));
  RecordProperty("coins", std::to_string(honest().coins));
  EXPECT_NE(honest().replay.find("ticket 41\n"), std::string::npos);
  EXPECT_NE(honest().replay.find("player Alice\n"), std::string::npos);
  Verdict v = verifier().verify(honest_claim());
  EXPECT_EQ(v.state, RunState::Verified) << v.reason;
  EXPECT_EQ(v.frames_played, honest().frames);
}

TEST(Verifier, ForgeriesAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    Claim claim;
    RunState state;
    const char* reason;  // the reason's start
  };
  Claim base = honest_claim();
  auto changed = [&](auto edit) {
    Claim c = base;
    edit(c);
    return c;
  };
  // One input line changed: a walk to the left, after the countdown, made a
  // walk to the right.
  std::string moved = base.replay;
  {
    size_t at = 0;
    for (;;) {
      at = moved.find(" key-down 37\n", at + 1);
      ASSERT_NE(at, std::string::npos);
      size_t start = moved.rfind('\n', at) + 1;
      if (std::stol(moved.substr(start, at - start)) > 300) break;
    }
    moved.replace(at, 12, " key-down 39");
  }
  const Case cases[] = {
      {"one input line changed", changed([&](Claim& c) { c.replay = moved; }), RunState::Refused, "mismatch"},
      {"a score one coin higher", changed([](Claim& c) { c.score += 1; }), RunState::Refused, "mismatch"},
      {"the seed of another ticket", changed([](Claim& c) { c.seed ^= 1; }), RunState::Refused, "wrong seed"},
      {"another ticket's number", changed([](Claim& c) { c.ticket = 42; }), RunState::Refused, "mismatch"},
      {"another player", changed([](Claim& c) { c.user_key = "bob"; }), RunState::Refused, "mismatch"},
      {"coins carried in", changed([](Claim& c) { c.replay = with_line(c.replay, "coins ", "coins 500"); }),
       RunState::Refused, "mismatch"},
      {"garbage", changed([](Claim& c) { c.replay = "\x01\x02 not a replay"; }), RunState::Refused, "unreadable"},
      {"another rules version", changed([](Claim& c) {
         c.replay = with_line(c.replay, "rules ", "rules " + std::to_string(hp::rules_version + 1));
       }),
       RunState::Unverifiable, "rules"},
      // The reader itself refuses a header past ten hours of play.
      {"a billion frames", changed([](Claim& c) {
         c.replay = with_line(with_line(c.replay, "frames ", "frames 1000000000"), "gameover ", "gameover 1000000000");
       }),
       RunState::Refused, "unreadable"},
      {"past the budget's frames", changed([](Claim& c) {
         c.replay = with_line(with_line(c.replay, "frames ", "frames 2000000"), "gameover ", "gameover 2000000");
       }),
       RunState::Refused, "over budget"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Verdict v = verifier().verify(k.claim);
    EXPECT_EQ(v.state, k.state) << v.reason;
    EXPECT_EQ(v.reason.rfind(k.reason, 0), 0u) << v.reason;
  }
}

TEST(Verifier, CpuBudgetStopsALongRun) {
  Budget tight;
  tight.max_cpu_seconds = 0;  // the first look at the clock is past it
  Verifier v({HOOKPOP_ASSET_DIR, std::string(HOOKPOP_SOURCE_DIR) + "/assets/scenes"}, tight);
  Verdict got = v.verify(honest_claim());
  EXPECT_EQ(got.state, RunState::Refused);
  EXPECT_EQ(got.reason.rfind("over budget: CPU", 0), 0u) << got.reason;
  EXPECT_LT(got.frames_played, honest().frames);
}

TEST(Verifier, ManyAtOnceAgreeWithOneAlone) {
  std::vector<Verdict> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      Claim c = honest_claim();
      if (i % 2) c.score += 1;
      got[i] = verifier().verify(c);
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].state, i % 2 ? RunState::Refused : RunState::Verified) << i << ": " << got[i].reason;
}

TEST(Verifier, RunReaderGivesFramesOrAMessage) {
  long frames = 0;
  std::string err;
  EXPECT_TRUE(read_run(honest().replay, frames, err)) << err;
  EXPECT_EQ(frames, honest().frames);
  EXPECT_FALSE(read_run("hookpop-replay 1\nframes x\n", frames, err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace tarvexd::verify
