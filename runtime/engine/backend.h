// What a backend gives the runtime: events, a renderer, audio, frame pacing.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio.h"
#include "draw.h"
#include "input.h"

namespace hp {

class SpriteBank;
struct Settings;

class Backend {
 public:
  virtual ~Backend() = default;
  // Collect this frame's raw events. Returns false when the user closed the window.
  virtual bool poll(long frame, std::vector<InputEvent>& out) = 0;
  virtual Renderer& renderer() = 0;
  virtual Audio& audio() = 0;
  // Show what the last frame drew.
  virtual void present() = 0;
  // A PNG of the last frame drawn; false when unsupported or failed.
  virtual bool screenshot(const std::string& path) = 0;
  // What an answer will be kept as, shown while the player types.
  using PromptFilter = std::function<std::string(const std::string&)>;
  // A modal prompt for a line of text; returns false when cancelled. With a
  // filter, the prompt shows what of the answer will be kept as it is typed.
  virtual bool prompt(const std::string& question, const std::string& def, std::string& answer,
                      const PromptFilter& kept = nullptr) = 0;
  virtual bool headless() const = 0;
  // Whether drawing reaches the frame; a headless run turns it off when no
  // screenshot wants the picture.
  virtual void set_rendering(bool /*on*/) {}

  // --- the desktop shell's (the play never calls these)
  // Volumes, window mode, scaling, vsync and key bindings.
  virtual void apply_settings(const Settings& /*s*/) {}
  // True once after the window lost the input focus.
  virtual bool take_focus_lost() { return false; }
  // True once after the player pressed the window's own full-screen key
  // (F11): the shell switches the option, so the options show it and keep it.
  virtual bool take_fullscreen_toggle() { return false; }
  // Remapping: while on, the next key or pad press is kept back from the game
  // and handed out once by take_captured ("key:J", "pad:x").
  virtual void set_capture(bool /*on*/) {}
  virtual std::string take_captured() { return {}; }
  // How often the display shows a new picture, and whether presents wait for it.
  virtual double refresh_rate() const { return 60; }
  virtual bool vsync() const { return false; }
  // Sound effects stop where they are, and go on from there (the music plays
  // on; set_music_level lowers it).
  virtual void pause_audio(bool /*paused*/) {}
  // Loops a piece of music ("" for silence), crossfading from the one before;
  // the same name again keeps it going.
  virtual void play_music(const std::string& /*name*/) {}
  // A piece in layers (the endless theme) moves to this layer on its next bar line.
  virtual void set_music_layer(int /*layer*/) {}
  // The music's level under the player's volume: 1 in play, lower under an overlay.
  virtual void set_music_level(double /*level*/) {}
  // The music lowered to `level` for `seconds`, then back.
  virtual void duck_music(double /*level*/, double /*seconds*/) {}
  // A short piece for a moment of the play, over the music, which ducks under it.
  virtual void play_stinger(const std::string& /*name*/) {}
  // Effects played with a pitch varied slightly; the variation comes from
  // the caller's cosmetic source, never from the play's.
  virtual void set_pitch_variation(bool /*on*/) {}
  // Moves the whole picture (screen shake); 0, 0 puts it back.
  virtual void set_view_offset(int /*dx*/, int /*dy*/) {}
};

std::unique_ptr<Backend> make_headless_backend(const SpriteBank& bank, const std::string& asset_dir,
                                               std::vector<ScriptedEvent> script);
// Null with a message in error when no display can be opened.
std::unique_ptr<Backend> make_sdl_backend(const SpriteBank& bank, const std::string& asset_dir,
                                          std::vector<ScriptedEvent> script, std::string& error);

}  // namespace hp
