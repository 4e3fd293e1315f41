/*
 * Fills the kind registry for the play field: first the balls, then the other kinds with their
 * sprites, and last the contact handlers. A contact names the class whose method runs, then the
 * class it is handed. Handlers set on a parent kind also serve the kinds added under it, which is
 * why hook::touch_wall has to tell three wall kinds apart.
 */
#include "kinds.h"

#include "balls.h"
#include "hazards.h"
#include "hits.h"
#include "items.h"
#include "pickups.h"
#include "player.h"
#include "walls.h"

namespace hp {

void register_play_kinds(KindRegistry& reg) {
  register_ball_kinds(reg);  // ball_parent and the rows of the ball table

  reg.add<wall_parent>("wall_parent", "wall_parent");
  reg.set_static(kind_of<wall_parent>());  // walls move only when a hook pushes one
  reg.placed_clear_of(kind_of<ball_parent>(), kind_of<wall_parent>());
  reg.add<wall1, wall_parent>("wall1", "wall1");
  reg.add<wall_moving, wall_parent>("wall_moving", "wall_moving");
  reg.add<wall_steel, wall_parent>("wall_steel", "wall_steel");

  reg.add<coin>("coin", "coin");
  // With coin as its parent, a fruit is collected by p1::touch_coin too, which adds the fruit's
  // own value.
  reg.add<fruit, coin>("fruit", "fruit");

  reg.add<p1>("p1", "p1_still");
  reg.add<hook>("hook", "hook");
  reg.add<bit2>("bit2", "bit2");
  reg.add<bit>("bit", "bit");
  reg.add<wall_bit>("wall_bit", "wall_bit");

  reg.add<pickup_parent>("pickup_parent", "freeze_pickup");
  reg.add<freeze_pickup, pickup_parent>("freeze_pickup", "freeze_pickup");
  reg.add<doublehook_pickup, pickup_parent>("doublehook_pickup", "doublehook_pickup");
  reg.add<bomb_pickup, pickup_parent>("bomb_pickup", "bomb_pickup");
  reg.add<shield_pickup, pickup_parent>("shield_pickup", "shield_pickup");
  reg.add<pet_pickup, pickup_parent>("pet_pickup", "pet_pickup");
  reg.add<freeze>("freeze", "freeze");
  reg.add<double_hook>("double_hook", "double_hook");
  reg.add<triple_hook>("triple_hook", "triple_hook");
  reg.add<multi_hook>("multi_hook", "multi_hook");
  reg.add<bomb_piece>("bomb_piece", "bomb_piece");
  reg.add<shield>("shield", "shield");
  reg.add<pet>("pet", "pet");

  reg.add<createball>("createball", "createball");
  reg.add<boss1>("boss1", "boss1");
  reg.add<bug>("bug", "spr_bug");
  reg.add<sperm>("sperm", "sperm");

  reg.contact<p1, coin>(&p1::touch_coin);
  reg.contact<p1, pickup_parent>(&p1::touch_pickup);
  reg.contact<p1, ball_parent>(&p1::touch_ball);
  // A bug has no such pairing with the player, so flying into one costs nothing; its threat is the
  // chasers it bears.
  reg.contact<p1, sperm>(&p1::touch_chaser);
  reg.contact<hook, wall_parent>(&hook::touch_wall);
  reg.contact<hook, sperm>(&hook::touch_chaser);
  reg.contact<hook, bug>(&hook::touch_bug);
  reg.contact<hook, ball_parent>(&hook::touch_ball);
  // A bomb piece or the shield is spent by its hit, while the pet goes on hitting until its timer
  // ends.
  reg.contact<bomb_piece, ball_parent>(&bomb_piece::touch_ball);
  reg.contact<shield, ball_parent>(&shield::touch_ball);
  reg.contact<pet, ball_parent>(&pet::touch_ball);
  reg.contact<createball, hook>(&createball::touch_hook);
  reg.contact<createball, bomb_piece>(&createball::touch_bomb);
  reg.contact<boss1, hook>(&boss1::touch_hook);
  reg.contact<sperm, wall_parent>(&sperm::touch_wall);
}

}  // namespace hp
