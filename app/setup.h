// Putting a runtime together for the game: kinds, sprites, scenes, play state.
// Shared by the game's main, the tests, the benchmarks and the tools.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/engine/runtime.h"

namespace hp {

struct GamePaths {
  std::string assets;  // generated sprites, sounds, fonts
  std::string scenes;  // scene files and scenes.json
};

// The folders next to the executable if present, else the build's own.
GamePaths default_game_paths(const std::string& argv0);

// Registers every kind and connects the play state to dumps. Safe to call on a
// fresh runtime only.
void setup_kinds(Runtime& r);
// Loads sprites and the scene order; false with a message on a fault.
// Without pixels only the sprites' geometry is read: enough for a run that
// draws nothing.
bool load_game_data(Runtime& r, const GamePaths& paths, std::string& error, bool pixels = true);

// What every game reads and none changes: the sprite set (pixels too, unless
// only the catalogue was asked for) and the scene order. Loaded once, shared
// by as many games as run.
struct GameData {
  SpriteBank sprites;
  std::shared_ptr<const std::vector<SceneDef>> scenes;
};
std::shared_ptr<const GameData> load_shared_game_data(const GamePaths& paths, bool pixels, std::string& error);
// Gives r the shared data: its own table of the sprites (the pixels stay
// shared; a game adds downloaded images to its own) and the shared order.
void use_game_data(Runtime& r, const GameData& data);

}  // namespace hp
