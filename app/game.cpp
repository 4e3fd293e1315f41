/*
 * Builds and tears down a game's parts and switches the current thread between games. Each install
 * hands back the pointer that was there before; a Scope keeps these and its destructor puts them
 * back, so nested scopes must end in reverse order.
 */
#include "game.h"

#include "runtime/engine/current.h"

namespace hp {

Game::Game(std::shared_ptr<const GameData> data) : data_(std::move(data)) {
  Scope in(*this);
  runtime_ = std::make_unique<Runtime>();
  // The scope above was made while runtime_ was still null, so the new runtime is installed by
  // hand. The scope's end still restores the earlier one.
  Current<Runtime>::install(runtime_.get());
  setup_kinds(*runtime_);
  if (data_) use_game_data(*runtime_, *data_);
}

Game::~Game() {
  // Entities and the HTTP client go while their game is still the current one.
  Scope in(*this);
  // Left to member destruction, both would go after the scope had ended.
  http_.implicit.reset();
  runtime_.reset();
}

Game::Scope::Scope(Game& g)
    : runtime_(Current<Runtime>::install(g.runtime_.get())),
      play_(Current<PlayState>::install(&g.play_)),
      hooks_(Current<PlayHooks>::install(&g.hooks_)),
      focus_(Current<FocusState>::install(&g.focus_)),
      scores_(Current<ScoreClientSlot>::install(&g.scores_)),
      ads_(Current<AdsSlot>::install(&g.ads_)),
      http_(Current<HttpSlot>::install(&g.http_)),
      platform_(Current<PlatformHooks>::install(&g.platform_))
#ifdef HOOKPOP_HAS_SERVICE
      ,
      client_(Current<tarvex::ClientState>::install(&g.client_)),
      settings_(Current<tarvex::GameSettings>::install(&g.settings_))
#endif
{
}

Game::Scope::~Scope() {
  Current<Runtime>::install(runtime_);
  Current<PlayState>::install(play_);
  Current<PlayHooks>::install(hooks_);
  Current<FocusState>::install(focus_);
  Current<ScoreClientSlot>::install(scores_);
  Current<AdsSlot>::install(ads_);
  Current<HttpSlot>::install(http_);
  Current<PlatformHooks>::install(platform_);
#ifdef HOOKPOP_HAS_SERVICE
  Current<tarvex::ClientState>::install(client_);
  Current<tarvex::GameSettings>::install(settings_);
#endif
}

}  // namespace hp
