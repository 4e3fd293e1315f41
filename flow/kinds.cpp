#include "kinds.h"

#include "controllers.h"
#include "game_over.h"
#include "play/kinds.h"
#include "play/player.h"
#include "scene_link.h"

namespace hp {

void register_flow_kinds(KindRegistry& reg) {
  reg.add<main_control>("main_control");
  reg.add<level_start>("level_start", "level_start");
  reg.add<control>("control");
  reg.add<level_end>("level_end", "level_end");
  reg.add<gui>("gui", "gui");
  reg.add<ad_control>("ad_control");
  reg.add<scene_link>("scene_link");
  reg.add<game_over>("game_over", "game_over");
  set_death_handler(2, deathgamemode2);
}

void register_game_kinds(KindRegistry& reg) {
  register_play_kinds(reg);
  register_flow_kinds(reg);
}

}  // namespace hp
