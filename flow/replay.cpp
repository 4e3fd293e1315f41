#include "replay.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "controllers.h"
#include "endless.h"
#include "game_over.h"
#include "play/play_state.h"
#include "runtime/engine/files.h"
#include "score_client.h"

namespace hp {

namespace {
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 0x100000001b3ULL;
    }
  }
  void num(double v) {
    if (v == 0) v = 0;  // -0 and 0 are one position
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bytes(&bits, sizeof bits);
  }
  void text(const std::string& s) { bytes(s.data(), s.size() + 1); }
};

}  // namespace

std::uint64_t play_digest(Runtime& r) {
  Fnv f;
  const PlayState& s = ps();
  f.num(s.coins);
  for (int v : {s.lives, s.playermove, s.playershoot, s.ballmove, s.playercollision, s.gamemode}) f.num(v);
  const KindRegistry& kinds = r.kinds();
  for (KindId k = 0; k < kinds.size(); ++k) {
    if (kinds.info(k).parent != -1) continue;  // a root kind lists its descendants
    for (Entity* e : r.all(k)) {
      if (!e->alive() || e->persistent) continue;  // the service's agent is no part of play
      f.text(e->kind_name());
      f.num(e->x);
      f.num(e->y);
    }
  }
  return f.h;
}

// ------------------------------------------------------------ taking

ReplayTaker::ReplayTaker(Runtime& r, Sink sink) : r_(r), sink_(std::move(sink)) {
  r_.set_enter_listener([this](int index) { on_enter(index); });
  r_.set_input_listener([this](const std::vector<InputEvent>& e) { on_input(e); });
  r_.set_frame_listener([this] { on_frame_end(); });
}

ReplayTaker::~ReplayTaker() {
  r_.set_enter_listener(nullptr);
  r_.set_input_listener(nullptr);
  r_.set_frame_listener(nullptr);
}

void ReplayTaker::on_enter(int index) {
  if (active_ && !sent_) {
    take_.frames = r_.frame() - base_;
    take_.next = index;
    sink_(take_, true);
  }
  active_ = is_play(r_.scene_role());
  endless_ = r_.scene_role() == SceneRole::endless;
  sent_ = false;
  if (!active_) return;
  // Before the stream is written down: a run with a service ticket starts
  // from the ticket's seed.
  const RunTicket ticket = endless_ ? arm_endless_run(r_) : RunTicket{};
  take_ = ReplayFile{};
  take_.ticket = ticket.id;
  take_.player = ticket.user;
  take_.rules = rules_version;
  take_.scene = index;
  take_.title = r_.scene_name();
  take_.random_state = r_.random().state_text();
  take_.coins = ps().coins;
  take_.lives = ps().lives;
  base_ = r_.frame() - r_.scene_frame();
  // Whatever is held as the scene starts is held in the take from its first frame.
  Input& in = r_.input();
  for (int k = 0; k < Input::key_count; ++k)
    if (in.key_down_physically(k)) take_.input.push_back({1, InputEvent::of(InputEvent::key_down, k)});
  if (in.pointer_held()) {
    take_.input.push_back({1, InputEvent::of(InputEvent::pointer_move, 0, in.pointer_x(), in.pointer_y())});
    take_.input.push_back({1, InputEvent::of(InputEvent::pointer_down, 0, in.pointer_x(), in.pointer_y())});
  }
}

// Only the events that took effect are kept: pushed again at the same frame
// of the scene, they take effect alike.
void ReplayTaker::on_input(const std::vector<InputEvent>& events) {
  if (!active_ || sent_) return;
  const long f = r_.frame() - base_;
  for (const InputEvent& e : events) take_.input.push_back({f, e});
}

void ReplayTaker::on_frame_end() {
  if (!active_ || sent_) return;
  const long f = r_.frame() - base_;
  if (f < 1) return;
  if (take_.cleared < 0 && r_.exists<level_end>()) take_.cleared = f;
  if (take_.gameover < 0 && r_.exists<game_over>()) {
    take_.gameover = f;
    if (endless_) {
      take_.frames = f;
      take_.next = -1;
      sent_ = true;
      sink_(take_, false);
      return;
    }
  }
  if (f % check_every == 0) take_.checks.emplace_back(f, play_digest(r_));
}

// ------------------------------------------------------------ playing back

bool begin_playback(Runtime& r, const ReplayFile& f, std::string& error) {
  if (f.rules != rules_version) {
    error = "the replay was made under rules " + std::to_string(f.rules) + "; this game plays rules " +
            std::to_string(rules_version) + " (record it again)";
    return false;
  }
  if (f.scene < 0 || f.scene >= static_cast<int>(r.scenes().size())) {
    error = "the replay's scene " + std::to_string(f.scene) + " is not in this game";
    return false;
  }
  if (r.scenes()[f.scene].name != f.title) {
    error = "scene " + std::to_string(f.scene) + " is now '" + r.scenes()[f.scene].name +
            "'; the replay was made in '" + f.title + "'";
    return false;
  }
  if (!r.random().restore(f.random_state)) {
    error = "the replay's random line is not a stream state";
    return false;
  }
  r.set_replaying(true);
  reset_play_state();
  ps().coins = f.coins;
  ps().lives = f.lives;
  r.input().reset();
  r.start_scene(f.scene);
  return true;
}

std::string compare_takes(const ReplayFile& rec, const ReplayFile& got) {
  auto frame_text = [](long f) { return f < 0 ? std::string("never") : "at frame " + std::to_string(f); };
  for (size_t i = 0; i < rec.checks.size() && i < got.checks.size(); ++i) {
    if (got.checks[i] != rec.checks[i])
      return "the play drifts between frames " + std::to_string(i ? rec.checks[i - 1].first : 0) + " and " +
             std::to_string(rec.checks[i].first);
  }
  // A missed outcome ends the check early, so it is named before the
  // checks that were never reached.
  if (got.cleared != rec.cleared)
    return "the level was cleared " + frame_text(got.cleared) + ", recorded " + frame_text(rec.cleared);
  if (got.gameover != rec.gameover)
    return "the game-over screen came " + frame_text(got.gameover) + ", recorded " + frame_text(rec.gameover);
  if (got.checks.size() < rec.checks.size())
    return "the play stopped before frame " + std::to_string(rec.checks[got.checks.size()].first);
  if (got.next != rec.next)
    return "the scene after it was " + std::to_string(got.next) + ", recorded " + std::to_string(rec.next);
  return "";
}

bool playback_decided(const ReplayFile& rec, const ReplayFile& got, long frame) {
  if (!got.checks.empty()) {
    const size_t i = got.checks.size() - 1;
    if (i >= rec.checks.size() || got.checks[i] != rec.checks[i]) return true;
  }
  auto outcome_decided = [&](long recorded, long played) {
    if (played >= 0) return played != recorded;
    return recorded >= 0 && frame > recorded;
  };
  return outcome_decided(rec.cleared, got.cleared) || outcome_decided(rec.gameover, got.gameover);
}

// ------------------------------------------------------------ the archive

ReplayArchive::ReplayArchive(Runtime& r)
    : r_(r), taker_(r, [this](const ReplayFile& f, bool left) { store(f, left); }) {}

void ReplayArchive::store(const ReplayFile& f, bool left_scene) {
  const bool cleared = left_scene && f.cleared >= 0 && f.next == f.scene + 1;
  const bool endless_run = !left_scene && f.gameover >= 0;
  if (!cleared && !endless_run) return;
  // A run played under a ticket goes to the service to be proved, after the
  // score its final death submitted.
  if (endless_run && f.ticket > 0) score_client().submit_run(1, f.player, ps().coins, f.ticket, replay_text(f));
  std::string dir = r_.data_dir() + "/replays";
  if (!ensure_dir(dir)) return;  // the game reports nothing; the run goes on
  // The name: when, the scene index and its title in plain letters.
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string title;
  for (char c : f.title) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      title += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!title.empty() && title.back() != '-')
      title += '-';
  }
  while (!title.empty() && title.back() == '-') title.pop_back();
  std::string base = dir + "/" + stamp + "-" + std::to_string(f.scene) + (title.empty() ? "" : "-" + title);
  const std::string text = replay_text(f);
  // Another game on this folder may take a name at the same second: each
  // name is claimed by the write itself, and a taken one moves to the next.
  for (int n = 1; n < 1000; ++n) {
    std::string path = base;
    if (n > 1) {
      path += '-';
      path += std::to_string(n);
    }
    path += ".replay";
    bool taken = false;
    if (write_new_file_atomic(path, text, taken)) {
      return;
    }
    if (!taken) return;  // a full disk or a read-only folder: the run goes on
  }
}

ReplayVerdict replay_verdict(const std::string& name, const ReplayFile& recorded, const ReplayFile& played,
                             long frames_run, bool decided) {
  if (!decided && frames_run < recorded.frames)
    return {false,
            name + ": stopped at frame " + std::to_string(frames_run) + " of " + std::to_string(recorded.frames)};
  std::string diff = compare_takes(recorded, played);
  if (!diff.empty()) return {false, name + ": " + diff};
  std::string outcome = recorded.cleared >= 0    ? "cleared at frame " + std::to_string(recorded.cleared)
                        : recorded.gameover >= 0 ? "game over at frame " + std::to_string(recorded.gameover)
                                                 : "no outcome";
  if (recorded.next >= 0) outcome += ", then scene " + std::to_string(recorded.next);
  return {true, name + ": plays as recorded (" + outcome + ")"};
}

}  // namespace hp
