// One running game: its runtime and every part that the rules, the flow and
// the service client keep while it plays (play state, death handlers, focus,
// score client, ads, HTTP, the platform hooks, the client's state and
// settings). Many games run side by side in one process (the bot's threads,
// the tests, a service re-playing runs): a thread enters a game with a
// Game::Scope, and the accessors (rt(), ps(), tarvex::state(), ...) answer
// with that game's parts until the scope ends (runtime/engine/current.h says why
// this way). What every game only reads, the sprite set and the scene order,
// comes loaded once in a GameData that any number of games share.
#pragma once
#include <memory>

#include "app/setup.h"
#include "flow/ads.h"
#include "flow/focus.h"
#include "flow/score_client.h"
#include "play/play_state.h"
#include "play/player.h"
#include "runtime/engine/runtime.h"
#include "runtime/net/http.h"
#include "runtime/platform/platform.h"
#ifdef HOOKPOP_HAS_SERVICE
#include "service/settings.h"
#include "service/state.h"
#endif

namespace hp {

class Game {
 public:
  // Every kind registered; with data, the shared sprites and scene order too.
  explicit Game(std::shared_ptr<const GameData> data = nullptr);
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  Runtime& runtime() { return *runtime_; }
  PlayState& play_state() { return play_; }

  // Installs the game's parts on this thread until it ends; the parts
  // installed before come back then. Scopes nest.
  class Scope {
   public:
    explicit Scope(Game& g);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Runtime* runtime_;
    PlayState* play_;
    PlayHooks* hooks_;
    FocusState* focus_;
    ScoreClientSlot* scores_;
    AdsSlot* ads_;
    HttpSlot* http_;
    PlatformHooks* platform_;
#ifdef HOOKPOP_HAS_SERVICE
    tarvex::ClientState* client_;
    tarvex::GameSettings* settings_;
#endif
  };

 private:
  std::shared_ptr<const GameData> data_;
  PlayState play_;
  PlayHooks hooks_;
  FocusState focus_;
  ScoreClientSlot scores_;
  AdsSlot ads_;
  HttpSlot http_;
  PlatformHooks platform_;
#ifdef HOOKPOP_HAS_SERVICE
  tarvex::ClientState client_;
  tarvex::GameSettings settings_;
#endif
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace hp
