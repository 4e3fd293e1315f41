// Many games in one process: eight stored campaign replays (eight levels,
// each with its own random stream) play at once on eight threads, sharing
// one loaded sprite set and scene order, and every one gives the digests and
// the outcome it gives alone, which are the ones recorded.
#include <gtest/gtest.h>

#include <thread>

#include "app/game.h"
#include "flow/replay.h"

namespace hp {
namespace {

const std::string source = HOOKPOP_SOURCE_DIR;

struct Played {
  std::string error;
  ReplayFile take;
};

// One replay in a game of its own, on the calling thread.
Played play(const std::shared_ptr<const GameData>& data, const ReplayFile& f) {
  Played out;
  Game game(data);
  Game::Scope in(game);
  Runtime& r = game.runtime();
  r.debug().set_echo(false);
  std::optional<ReplayFile> taken;
  ReplayTaker taker(r, [&](const ReplayFile& t, bool) {
    if (!taken) taken = t;
  });
  if (!begin_playback(r, f, out.error)) return out;
  size_t next = 0;
  while (r.frame() < f.frames && !r.quitting()) {
    const long frame = r.frame() + 1;
    for (; next < f.input.size() && f.input[next].frame <= frame; ++next) r.push_event(f.input[next].event);
    r.run_frame(false);
  }
  out.take = taken ? *taken : taker.current();
  return out;
}

TEST(ManyGames, EightAtOnceEachPlayAsAlone) {
  std::string err;
  auto data = load_shared_game_data({HOOKPOP_ASSET_DIR, source + "/assets/scenes"}, false, err);
  ASSERT_TRUE(data) << err;
  const char* names[] = {"world01_level1", "world03_level2", "world05_level3", "world07_level4",
                         "world09_level5", "world12_level1", "world15_level3", "world19_level5"};
  std::vector<ReplayFile> recorded(std::size(names));
  for (size_t i = 0; i < recorded.size(); ++i)
    ASSERT_TRUE(load_replay(source + "/assets/replays/" + names[i] + ".replay", recorded[i], err)) << err;

  std::vector<Played> alone;
  for (const ReplayFile& f : recorded) alone.push_back(play(data, f));

  std::vector<Played> together(recorded.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < recorded.size(); ++i) threads.emplace_back([&, i] { together[i] = play(data, recorded[i]); });
  for (std::thread& t : threads) t.join();

  for (size_t i = 0; i < recorded.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(alone[i].error, "");
    ASSERT_EQ(together[i].error, "");
    EXPECT_EQ(compare_takes(recorded[i], alone[i].take), "");
    EXPECT_EQ(compare_takes(recorded[i], together[i].take), "");
    EXPECT_EQ(together[i].take.checks, alone[i].take.checks);
    EXPECT_EQ(together[i].take.cleared, alone[i].take.cleared);
    EXPECT_EQ(together[i].take.next, alone[i].take.next);
    EXPECT_FALSE(alone[i].take.checks.empty());
  }
}

}  // namespace
}  // namespace hp
