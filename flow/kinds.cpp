/*
 * Ties the flow's entity classes to the names by which the kind table finds them, and installs a
 * death handler for each of two game modes. register_game_kinds builds the whole table by adding
 * the play field's kinds first and these after them.
 */
#include "kinds.h"

#include "ads.h"
#include "board.h"
#include "campaign.h"
#include "controllers.h"
#include "endless.h"
#include "game_over.h"
#include "play/kinds.h"
#include "play/player.h"
#include "title.h"

namespace hp {

void register_flow_kinds(KindRegistry& reg) {
  reg.add<main_control>("main_control");
  reg.add<level_start>("level_start", "level_start");
  reg.add<control>("control");
  reg.add<level_end>("level_end", "level_end");
  reg.add<gui>("gui", "gui");
  reg.add<controls_hint>("controls_hint");
  reg.add<ad_control>("ad_control");
  reg.add<game_over>("game_over", "game_over");
  // Endless mode.
  reg.add<control_b>("control_b");
  // The number is the gamemode value: control_b sets 1 as it is created, and game_over branches on
  // the same 1 and 2.
  set_death_handler(1, deathgamemode1);
  set_death_handler(2, deathgamemode2);
  // Start-up and title.
  reg.add<boot_control>("boot_control", "title");
  reg.add<name_prompt>("name_prompt");
  reg.add<title_control>("title_control", "title");
  reg.add<start>("start", "endless_button");
  reg.add<startlevel>("startlevel", "campaign_button");
  reg.add<laoding>("laoding", "laoding");
  reg.add<promo_p1>("promo_p1", "p1_right");
  reg.add<promo_coin>("promo_coin", "coin");
  reg.add<promo_ball>("promo_ball", "ball3");
  // The second class is the parent kind, which is added before the kinds derived from it.
  reg.add<promo_ball1, promo_ball>("promo_ball1", "ball2");
  reg.add<promo_ball2, promo_ball>("promo_ball2", "ball1");
  // Campaign.
  reg.add<select_control>("select_control");
  reg.add<world_button>("world_button", "world_button");
  reg.scene_index_field(kind_of<world_button>(), "levelgoto");
  reg.add<back_button>("back_button", "back_button");
  reg.add<world_end>("world_end");
  reg.add<finale>("finale");
  // High-score board.
  reg.add<service_connect>("service_connect");
  reg.add<highscore_board>("highscore_board");
  reg.add<highscore_board_plain, highscore_board>("highscore_board_plain");
}

void register_game_kinds(KindRegistry& reg) {
  register_play_kinds(reg);
  register_flow_kinds(reg);
}

}  // namespace hp
