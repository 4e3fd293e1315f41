// No window and no audio: frames run as fast as the machine allows, input
// comes from a script, and drawing goes to a software frame for screenshots.
#include <memory>

#include "runtime/engine/backend.h"
#include "runtime/engine/runtime.h"
#include "runtime/media/fonts.h"
#include "software_renderer.h"

namespace hp {

namespace {
class HeadlessBackend : public Backend {
 public:
  // A font directory that fails to load is only reported to the debug channel; the backend still
  // runs. An empty path skips loading.
  HeadlessBackend(const SpriteBank& bank, const std::string& asset_dir, std::vector<ScriptedEvent> script)
      : renderer_(bank, fonts_), script_(std::move(script)) {
    if (!asset_dir.empty()) {
      std::string err = fonts_.load(asset_dir);
      if (!err.empty()) rt().debug().message(err);
    }
  }
  // Scans the whole script each frame, so its events need not be sorted; those of one frame keep
  // their script order. Only an exact frame number matches, and the result stays true even when
  // the script has run out.
  bool poll(long frame, std::vector<InputEvent>& out) override {
    for (auto& s : script_)
      if (s.frame == frame) out.push_back(s.event);
    return true;
  }
  Renderer& renderer() override { return rendering_ ? static_cast<Renderer&>(renderer_) : null_; }
  void set_rendering(bool on) override {
    rendering_ = on;
    // Passes the new choice to the draw layer at once, but only when this backend is the installed
    // one.
    if (rt().backend() == this) rt().draw().set_renderer(&renderer());
  }
  Audio& audio() override { return audio_; }
  void present() override {}
  bool screenshot(const std::string& path) override { return save_png(path, renderer_.frame()); }
  // Takes the oldest queued text as the answer, one per prompt; with none queued it returns false
  // and leaves answer alone.
  bool prompt(const std::string&, const std::string&, std::string& answer, const PromptFilter&) override {
    auto& pending = rt().input().pending_text();
    if (pending.empty()) return false;
    answer = pending.front();
    pending.erase(pending.begin());
    return true;
  }
  bool headless() const override { return true; }

 private:
  // Declared before renderer_, whose constructor receives it.
  FontCache fonts_;
  SoftwareRenderer renderer_;
  NullRenderer null_;
  bool rendering_ = true;
  RecordingAudio audio_;
  std::vector<ScriptedEvent> script_;
};
}  // namespace

std::unique_ptr<Backend> make_headless_backend(const SpriteBank& bank, const std::string& asset_dir,
                                               std::vector<ScriptedEvent> script) {
  return std::make_unique<HeadlessBackend>(bank, asset_dir, std::move(script));
}

}  // namespace hp
