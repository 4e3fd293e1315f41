// What a backend gives the runtime: events, a renderer, audio, frame pacing.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "audio.h"
#include "draw.h"
#include "input.h"

namespace hp {

class SpriteBank;

class Backend {
 public:
  virtual ~Backend() = default;
  // Collect this frame's raw events. Returns false when the user closed the window.
  virtual bool poll(long frame, std::vector<InputEvent>& out) = 0;
  virtual Renderer& renderer() = 0;
  virtual Audio& audio() = 0;
  // How many logic frames to run now: waits until at least one is due in real
  // time, and after a stall asks for a few at once to catch up (capped, so a
  // long stall is skipped rather than raced through). Headless: always one.
  virtual int frames_due(int fps) = 0;
  // Show what the last frame drew.
  virtual void present() = 0;
  // A PNG of the last frame drawn; false when unsupported or failed.
  virtual bool screenshot(const std::string& path) = 0;
  // A modal prompt for a line of text; returns false when cancelled.
  virtual bool prompt(const std::string& question, const std::string& def, std::string& answer) = 0;
  virtual bool headless() const = 0;
  // Whether drawing reaches the frame; a headless run turns it off when no
  // screenshot wants the picture.
  virtual void set_rendering(bool /*on*/) {}
};

std::unique_ptr<Backend> make_headless_backend(const SpriteBank& bank, const std::string& asset_dir,
                                               std::vector<ScriptedEvent> script);
// Null with a message in error when no display can be opened.
std::unique_ptr<Backend> make_sdl_backend(const SpriteBank& bank, const std::string& asset_dir,
                                          std::vector<ScriptedEvent> script, std::string& error);

}  // namespace hp
