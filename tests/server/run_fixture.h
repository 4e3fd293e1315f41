#pragma once
// An honest endless run, played by the game itself: a game whose service
// client holds a ticket (id and seed) enters the endless scene, a scripted
// player walks and fires until the run's game over, and the take the game
// records (the replay it would send) is returned with the final coins.
#include <memory>
#include <optional>
#include <string>

#include "app/game.h"
#include "app/setup.h"
#include "flow/replay.h"
#include "flow/scene_names.h"
#include "flow/score_client.h"
#include "play/play_state.h"
#include "runtime/engine/input.h"

namespace runfix {

// A service client that holds one ticket and hands it over once.
class TicketClient : public hp::ScoreClient {
 public:
  explicit TicketClient(hp::RunTicket t) : ticket_(std::move(t)) {}
  void start() override {}
  int status() override { return 0; }
  void submit(int, const std::string&, double, int) override {}
  std::string user(int, int) override { return "N/A"; }
  double score(int, int) override { return 0; }
  hp::RunTicket take_run_ticket() override { return std::exchange(ticket_, hp::RunTicket{}); }

 private:
  hp::RunTicket ticket_;
};

struct Run {
  std::string replay;
  double coins = 0;
  long frames = 0;
};

inline std::shared_ptr<const hp::GameData> game_data() {
  static std::shared_ptr<const hp::GameData> data = [] {
    std::string err;
    return hp::load_shared_game_data({HOOKPOP_ASSET_DIR, std::string(HOOKPOP_SOURCE_DIR) + "/assets/scenes"}, false,
                                     err);
  }();
  return data;
}

// `style` varies the scripted player, so runs differ in length and score.
inline std::optional<Run> play_endless(long ticket, uint64_t seed, const std::string& player, int style = 0) {
  hp::Game game(game_data());
  hp::Game::Scope in(game);
  hp::Runtime& r = game.runtime();
  r.debug().set_echo(false);
  TicketClient client({ticket, seed, player});
  hp::set_score_client(&client);
  hp::ps().playername = player;
  std::optional<hp::ReplayFile> taken;
  hp::ReplayTaker taker(r, [&](const hp::ReplayFile& t, bool) {
    if (!taken) taken = t;
  });
  hp::reset_play_state();
  hp::ps().lives = 2;
  hp::ps().playername = player;
  r.start_scene(r.find_scene(hp::endless_scene));
  const int period = 90 + 17 * style;
  for (long f = 1; f <= 60 * 60 * 20 && !taken; ++f) {
    // Walk one way, then the other, firing now and then.
    const long phase = f % (2 * period);
    if (phase == 1) r.push_event(hp::InputEvent::of(hp::InputEvent::key_down, hp::key::left));
    if (phase == period / 2) r.push_event(hp::InputEvent::of(hp::InputEvent::key_up, hp::key::left));
    if (phase == period) r.push_event(hp::InputEvent::of(hp::InputEvent::key_down, hp::key::right));
    if (phase == period + period / 2) r.push_event(hp::InputEvent::of(hp::InputEvent::key_up, hp::key::right));
    if (f % (23 + style) == 0) r.push_event(hp::InputEvent::of(hp::InputEvent::key_down, hp::key::space));
    if (f % (23 + style) == 3) r.push_event(hp::InputEvent::of(hp::InputEvent::key_up, hp::key::space));
    r.run_frame(false);
  }
  hp::set_score_client(nullptr);
  if (!taken) return std::nullopt;
  return Run{hp::replay_text(*taken), hp::ps().coins, taken->frames};
}

}  // namespace runfix
