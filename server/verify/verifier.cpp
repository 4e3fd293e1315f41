/*
 * Plays a submitted run again and turns the result into a verdict. The constructor loads sprites
 * and scenes once into Data, which verify() afterwards only reads, so calls on several threads can
 * share it. Each call tests what the replay says of itself, then builds a RulesGame of its own,
 * makes it current through Installed, feeds in the recorded input frame by frame and compares the
 * take at game over with the recorded one.
 */
#include "server/verify/verifier.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "flow/ads.h"
#include "flow/focus.h"
#include "flow/kinds.h"
#include "flow/replay.h"
#include "flow/scene_names.h"
#include "flow/score_client.h"
#include "play/play_state.h"
#include "play/player.h"
#include "runtime/engine/current.h"
#include "runtime/engine/files.h"
#include "runtime/engine/random.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/scene.h"
#include "runtime/engine/sprites.h"
#include "runtime/game/replay_file.h"
#include "runtime/platform/platform.h"

namespace tarvexd::verify {

RulesData default_rules_data() {
  // Installed beside the program (the package's layout) or the build's own.
  char self[4096];
  // readlink adds no closing zero, so the string is built from the returned length. A program at
  // /usr/bin/x looks in /usr/bin/../share/hookpop; without a readable link or a scenes.json there,
  // the build's paths are used.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    const std::string share = dir + "/../share/hookpop";
    if (hp::file_exists(share + "/scenes/scenes.json")) return {share + "/assets", share + "/scenes"};
  }
  return {TARVEXD_RULES_ASSETS, TARVEXD_RULES_SCENES};
}

struct Verifier::Data {
  hp::SpriteBank sprites;
  std::shared_ptr<const std::vector<hp::SceneDef>> scenes;
  // Index into scenes; the constructor throws if it is still -1, so verify() uses it unchecked.
  int endless = -1;
  std::string scratch;  // where a game would write its files; nothing is kept
};

namespace {

// Counts only the time this thread spent on a CPU, so a run is not charged for waiting behind
// other work.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One game's parts, as the game installs them (app/game.h), less the window,
// the sound, the network and the service client, which the rules never ask.
struct RulesGame {
  hp::PlayState play;
  hp::PlayHooks hooks;
  hp::FocusState focus;
  hp::ScoreClientSlot scores;
  hp::AdsSlot ads;
  hp::PlatformHooks platform;
  std::unique_ptr<hp::Runtime> runtime;
};

// Makes g's parts current and remembers the previous ones for the destructor to put back. The
// runtime is still null when verify() constructs this, so verify() installs the real one itself
// afterwards.
class Installed {
 public:
  explicit Installed(RulesGame& g)
      : runtime_(hp::Current<hp::Runtime>::install(g.runtime.get())),
        play_(hp::Current<hp::PlayState>::install(&g.play)),
        hooks_(hp::Current<hp::PlayHooks>::install(&g.hooks)),
        focus_(hp::Current<hp::FocusState>::install(&g.focus)),
        scores_(hp::Current<hp::ScoreClientSlot>::install(&g.scores)),
        ads_(hp::Current<hp::AdsSlot>::install(&g.ads)),
        platform_(hp::Current<hp::PlatformHooks>::install(&g.platform)) {}
  ~Installed() {
    hp::Current<hp::Runtime>::install(runtime_);
    hp::Current<hp::PlayState>::install(play_);
    hp::Current<hp::PlayHooks>::install(hooks_);
    hp::Current<hp::FocusState>::install(focus_);
    hp::Current<hp::ScoreClientSlot>::install(scores_);
    hp::Current<hp::AdsSlot>::install(ads_);
    hp::Current<hp::PlatformHooks>::install(platform_);
  }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  hp::Runtime* runtime_;
  hp::PlayState* play_;
  hp::PlayHooks* hooks_;
  hp::FocusState* focus_;
  hp::ScoreClientSlot* scores_;
  hp::AdsSlot* ads_;
  hp::PlatformHooks* platform_;
};

Verdict refuse(std::string why, long frames = 0) { return {store::RunState::Refused, std::move(why), frames}; }

}  // namespace

// The kinds must be registered and finalized before the scenes are loaded with them. This registry
// is local; each game in verify() registers the same kinds for itself.
Verifier::Verifier(const RulesData& paths, Budget budget) : data_(std::make_unique<Data>()), budget_(budget) {
  hp::KindRegistry kinds;
  hp::register_game_kinds(kinds);
  kinds.finalize();
  std::string err = data_->sprites.load_catalogue(paths.assets);
  if (!err.empty()) throw std::runtime_error("the game's sprites: " + err);
  std::vector<hp::SceneDef> scenes;
  if (!hp::load_scene_order(paths.scenes, &kinds, scenes, err)) throw std::runtime_error("the game's scenes: " + err);
  for (size_t i = 0; i < scenes.size(); ++i)
    if (scenes[i].name == hp::endless_scene) data_->endless = static_cast<int>(i);
  if (data_->endless < 0) throw std::runtime_error("the game's scenes have no endless scene");
  data_->scenes = std::make_shared<const std::vector<hp::SceneDef>>(std::move(scenes));
  // mkdtemp fills in the X's in place, hence the writable array. It comes last because no
  // destructor runs after a constructor throws, so a failed load leaves no folder behind. If it
  // fails, scratch stays empty and verify() passes /nonexistent instead.
  char tmpl[] = "/tmp/tarvexd-rules-XXXXXX";
  if (char* d = mkdtemp(tmpl)) data_->scratch = d;
}

Verifier::~Verifier() {
  // Files a game wrote while verifying (a best-score note) are of no use.
  if (!data_->scratch.empty()) std::filesystem::remove_all(data_->scratch);
}

bool read_run(const std::string& text, long& frames, std::string& error) {
  hp::ReplayFile f;
  if (!hp::parse_replay(text, "run", f, error)) return false;
  frames = f.frames;
  return true;
}

Verdict Verifier::verify(const Claim& c) const {
  try {
    hp::ReplayFile f;
    std::string err;
    if (!hp::parse_replay(c.replay, "run", f, err)) return refuse("unreadable: " + err);
    // Tested before the fields below because the outcome differs: a run of another rules version
    // is Unverifiable, not Refused.
    if (f.rules != hp::rules_version)
      return {store::RunState::Unverifiable, "rules " + std::to_string(f.rules) + " (this service plays rules " +
                                                 std::to_string(hp::rules_version) + ")"};
    if (f.scene != data_->endless || f.title != (*data_->scenes)[static_cast<size_t>(data_->endless)].name)
      return refuse("mismatch: not an endless run");
    if (f.ticket != c.ticket) return refuse("mismatch: the replay names another ticket");
    std::string player = f.player;
    for (char& ch : player)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (player != c.user_key) return refuse("mismatch: the replay names another player");
    {
      // The replay records a generator state and the claim a seed, so the seed is set in one
      // generator, the recorded state loaded into the other, and their state texts must be equal.
      hp::Random expected, got;
      expected.set_fixed_seed(c.seed);
      if (!got.restore(f.random_state) || got.state_text() != expected.state_text()) return refuse("wrong seed");
    }
    // Nothing is carried into an endless run: no coins, the usual spare lives.
    if (f.coins != 0 || f.lives != 2) return refuse("mismatch: the run starts with play carried in");
    if (f.gameover < 1 || f.gameover != f.frames) return refuse("mismatch: the run does not end in its game over");
    // Both size limits are tested before a frame is played. With the default budget 432000 frames
    // pass and 432001 are refused.
    if (f.frames > budget_.max_frames) return refuse("over budget: " + std::to_string(f.frames) + " frames");
    if (f.input.size() > budget_.max_input_events)
      return refuse("over budget: " + std::to_string(f.input.size()) + " input events");

    // The order of these locals matters, as they are destroyed in reverse: ends drops the runtime,
    // in puts the previous parts back, and game goes last.
    RulesGame game;
    Installed in(game);
    // The entities go while their game is still the installed one.
    struct Ends {
      RulesGame& g;
      ~Ends() { g.runtime.reset(); }
    } ends{game};
    game.runtime = std::make_unique<hp::Runtime>();
    hp::Current<hp::Runtime>::install(game.runtime.get());
    hp::Runtime& r = *game.runtime;
    hp::register_game_kinds(r.kinds());
    r.kinds().finalize();
    r.set_state_fields([](hp::FieldVisitor& v) { hp::ps().fields(v); });
    r.sprites() = data_->sprites;
    r.share_scenes(data_->scenes);
    r.set_data_dir(data_->scratch.empty() ? "/nonexistent" : data_->scratch);
    r.debug().set_echo(false);

    std::optional<hp::ReplayFile> taken;
    hp::ReplayTaker taker(r, [&](const hp::ReplayFile& t, bool) {
      if (!taken) taken = t;
    });
    if (!hp::begin_playback(r, f, err)) return refuse("mismatch: " + err);
    const double cpu0 = thread_cpu_seconds();
    size_t next = 0;
    while (r.frame() < f.frames && !r.quitting() && !taken) {
      // The frame about to run: with r.frame() at 9 it is 10, and events for frame 10 or earlier
      // are pushed first. next only moves forward, so each event is pushed once.
      const long frame = r.frame() + 1;
      for (; next < f.input.size() && f.input[next].frame <= frame; ++next) r.push_event(f.input[next].event);
      r.run_frame(false);
      // True at frames 256, 512, 768 and so on, which keeps the cost of reading the clock small.
      if ((frame & 255) == 0) {
        if (thread_cpu_seconds() - cpu0 > budget_.max_cpu_seconds)
          return refuse("over budget: CPU time at frame " + std::to_string(frame), frame);
        if (r.entity_count() > budget_.max_entities)
          return refuse("over budget: entities at frame " + std::to_string(frame), frame);
      }
    }
    const long played = r.frame();
    if (!taken) return refuse("mismatch: no game over by frame " + std::to_string(played), played);
    std::string diff = hp::compare_takes(f, *taken);
    if (!diff.empty()) return refuse("mismatch: " + diff, played);
    const double coins = hp::ps().coins;
    // The doubles must be exactly equal; %.17g prints enough digits to tell two different ones
    // apart.
    if (coins != c.score) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "mismatch: the run ends with %.17g coins", coins);
      Verdict v = refuse(buf, played);
      v.coins = coins;
      return v;
    }
    return {store::RunState::Verified, "", played, coins};
  } catch (const std::exception& e) {
    // An exception from the rules becomes a refusal with 0 frames reported.
    return refuse(std::string("mismatch: the run stopped the rules (") + e.what() + ")");
  } catch (...) {
    return refuse("mismatch: the run stopped the rules");
  }
}

}  // namespace tarvexd::verify
