/*
 * Turns the runtime's state into a Cue of music, layer and stingers; the shell calls observe after
 * each logic frame. Music and layer are worked out anew on every call, while flags reset at a new
 * scene entry let each stinger sound once per entry.
 */
#include "soundtrack.h"

#include <cstdlib>

#include "flow/campaign.h"
#include "flow/controllers.h"
#include "flow/endless.h"
#include "flow/game_over.h"
#include "play/hazards.h"
#include "play/play_state.h"
#include "runtime/engine/runtime.h"

namespace hp {

// "bg_world1" gives "music_world1"; "bg_world1b" leaves a character after the number and falls
// back to the title music.
std::string music_for_background(const std::string& background) {
  const std::string prefix = "bg_world";
  if (background.rfind(prefix, 0) != 0) return "music_title";
  const char* digits = background.c_str() + prefix.size();
  char* end = nullptr;
  const long world = std::strtol(digits, &end, 10);
  if (end == digits || *end != '\0' || world < 1 || world > world_count) return "music_title";
  return "music_world" + std::to_string(world);
}

// Shorter intervals give higher layers: 331 is layer 0, 330 is 1, 180 is 2.
int endless_layer(int spawn_interval) {
  if (spawn_interval > 330) return 0;
  if (spawn_interval > 180) return 1;
  return 2;
}

Soundtrack::Cue Soundtrack::observe(Runtime& r, double best_endless) {
  Cue cue;
  if (r.scene_entries() != entry_) {
    entry_ = r.scene_entries();
    boss_seen_ = cleared_ = over_ = false;
  }
  const PlayState& s = ps();
  const auto spawners = r.all<control_b>();
  if (s.gamemode == 1 && !spawners.empty()) {
    cue.music = "music_endless";
    cue.layer = endless_layer(spawners.front()->level);
  } else {
    // Stays set after the boss is gone, so its music lasts until the next scene entry.
    if (r.exists<boss1>()) boss_seen_ = true;
    cue.music = boss_seen_ ? "music_boss" : music_for_background(r.scene().background);
  }
  if (!cleared_ && r.exists<level_end>()) {
    cleared_ = true;
    // The last of a world's five levels leads to its end scene.
    const int index = r.scene_index();
    const bool last = index >= first_level_index(1) && (index - first_level_index(1)) % 6 == 4;
    cue.stingers.push_back(last ? "stinger_worldclear" : "stinger_levelclear");
  }
  if (!over_ && r.exists<game_over>()) {
    over_ = true;
    cue.game_over = true;
    cue.score = s.coins;
    // A tie is no new best. The shell raises its record only after this cue, so the comparison is
    // with the old one.
    const bool best = s.gamemode == 1 && s.coins > best_endless && s.coins > 0;
    cue.stingers.push_back(best ? "stinger_newbest" : "stinger_gameover");
  }
  return cue;
}

}  // namespace hp
