// Generates the whole set once into a temporary folder and checks it against
// the contract the game's runtime reads.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "catalogue.h"
#include "loudness.h"
#include "media_io.h"
#include "play/balls.h"

using namespace assetgen;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  // Four bytes per pixel, red first and alpha last, rows from the top without padding. Here x runs
  // over the whole strip, so frame f begins at f times the frame width. There is no range check.
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
};

// State is static because gtest makes a new fixture object for each test but calls SetUpTestSuite
// once. Tests read the folder and manifests and must leave them as they are, since later tests see
// the same data.
class GeneratedSet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folders;
    // anything left under the same name is deleted before generating.
    dir_ = fs::temp_directory_path() / ("hookpop_assets_test_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    Options opt;
    opt.music_cache = HOOKPOP_MUSIC_CACHE;  // the build's own tracks, not made again
    result_ = generate(dir_.string(), default_font_dir(), opt);
    if (result_.ok) {
      std::ifstream(dir_ / "sprites.json") >> sprites_;
      std::ifstream(dir_ / "sounds.json") >> sounds_;
      std::ifstream(dir_ / "fonts.json") >> fonts_;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  // A fatal failure here makes gtest skip the test body, so no test goes on to read manifests that
  // were never loaded.
  void SetUp() override { ASSERT_TRUE(result_.ok) << result_.error; }

  // Decodes a sprite's PNG on first use and keeps it for the rest of the suite. References into a
  // std::map stay valid when more entries are added, so a caller may hold one image while asking
  // for another.
  static const Image& image(const std::string& name) {
    auto it = images_.find(name);
    if (it != images_.end()) return it->second;
    Image im;
    read_png((dir_ / "sprites" / (name + ".png")).string(), im.w, im.h, im.px);
    return images_[name] = std::move(im);
  }
  // Frame f in grey-scale, alpha-composited over mid-grey, as 0..1 values.
  static std::vector<float> grey_frame(const std::string& name, int f) {
    const Image& im = image(name);
    int fw = sprites_[name]["width"], fh = sprites_[name]["height"];
    std::vector<float> out;
    for (int y = 0; y < fh; ++y)
      for (int x = 0; x < fw; ++x) {
        const uint8_t* p = im.at(f * fw + x, y);
        float a = p[3] / 255.0f;
        float l = (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
        // Blending over grey makes transparency count while hiding the colour of invisible pixels:
        // anything at alpha 0 gives 0.5, white at half alpha gives 0.75, opaque black gives 0.
        out.push_back(l * a + 0.5f * (1 - a));
      }
    return out;
  }
  // The loop takes its length from a and indexes b with it, so both frames must have the same
  // size. The result is the average change per pixel, where 1 would be black against white
  // everywhere.
  static double mean_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += std::fabs(a[i] - b[i]);
    return s / double(a.size());
  }

  static inline fs::path dir_;
  static inline Result result_;
  static inline json sprites_, sounds_, fonts_;
  static inline std::map<std::string, Image> images_;
};

// What the manifest must say about one sprite. Sizes are those of a single frame, and ox, oy is
// the origin in pixels from the frame's top left. A null shape leaves the mask's shape unchecked.
struct SpriteCase {
  const char* name;
  int w, h, frames, ox, oy;
  const char* shape;
};

// Balls and backgrounds are not listed here, as sprite_cases() and background_names() add them. A
// newly generated sprite needs a row, or the count in ManifestAndSpriteFolderListTheSameFiles no
// longer matches.
const SpriteCase kSprites[] = {
    {"p1_left", 32, 48, 4, 16, 48, "rect"},
    {"p1_right", 32, 48, 4, 16, 48, "rect"},
    {"p1_still", 32, 48, 2, 16, 48, "rect"},
    {"p1death", 32, 48, 2, 16, 48, "rect"},
    {"p1lives", 16, 16, 1, 8, 8, nullptr},
    {"hook", 12, 16, 1, 6, 0, "rect"},
    {"hook_chain", 6, 8, 1, 3, 0, nullptr},
    {"coin", 16, 16, 8, 8, 8, "ellipse"},
    {"fruit", 18, 18, 6, 9, 9, nullptr},
    {"bit2", 32, 32, 4, 16, 16, nullptr},
    {"bit", 6, 6, 2, 3, 3, nullptr},
    {"wall_bit", 8, 8, 4, 4, 4, nullptr},
    {"freeze_pickup", 22, 22, 2, 11, 11, "rect"},
    {"doublehook_pickup", 22, 22, 2, 11, 11, "rect"},
    {"bomb_pickup", 22, 22, 2, 11, 11, "rect"},
    {"shield_pickup", 22, 22, 2, 11, 11, "rect"},
    {"pet_pickup", 22, 22, 2, 11, 11, "rect"},
    {"freeze", 32, 32, 2, 16, 16, nullptr},
    {"double_hook", 32, 32, 2, 16, 16, nullptr},
    {"triple_hook", 32, 32, 2, 16, 16, nullptr},
    {"multi_hook", 32, 32, 2, 16, 16, nullptr},
    {"bomb_piece", 16, 8, 2, 8, 4, nullptr},
    {"shield", 56, 64, 1, 28, 64, "ellipse"},
    {"pet", 20, 16, 2, 10, 8, "ellipse"},
    {"wall1", 32, 16, 1, 0, 0, "rect"},
    {"wall_steel", 32, 16, 1, 0, 0, "rect"},
    {"wall_moving", 32, 16, 10, 0, 0, "rect"},
    {"wall_parent", 32, 16, 1, 0, 0, "rect"},
    {"createball", 16, 20, 2, 8, 10, nullptr},
    {"boss1", 96, 96, 5, 48, 48, "ellipse"},
    {"spr_bug", 32, 24, 2, 16, 12, nullptr},
    {"spr_bug_birth", 36, 28, 2, 18, 14, nullptr},
    {"sperm", 24, 16, 2, 12, 8, "rect"},
    {"level_start", 320, 140, 4, 160, 70, nullptr},
    {"level_end", 400, 120, 1, 200, 60, nullptr},
    {"gui", 800, 100, 1, 0, 0, nullptr},
    {"game_over", 300, 205, 1, 150, 110, nullptr},
    {"world_button", 72, 72, 2, 36, 36, nullptr},
    {"endless_button", 220, 64, 2, 110, 32, nullptr},
    {"campaign_button", 220, 64, 2, 110, 32, nullptr},
    {"back_button", 64, 40, 2, 32, 20, nullptr},
    {"laoding", 64, 64, 8, 32, 32, nullptr},
    {"spr_highscore", 380, 350, 1, 0, 24, nullptr},
    {"title", 600, 120, 1, 300, 60, nullptr},
};

const char* kSounds[] = {"pop_sound",   "shot_sound",       "hook_sound",       "coin_sound",
                         "bonus_sound", "brickbreak_sound", "slide_sound",      "metalhit_sound",
                         "bomb_sound",  "click_sound",      "levelclear_sound", "death_sound"};

std::vector<std::string> background_names() {
  std::vector<std::string> v{"bg_title"};
  for (int i = 1; i <= 19; ++i) v.push_back("bg_world" + std::to_string(i));
  return v;
}

}  // namespace

// ---- manifest ------------------------------------------------------------------

// The balls, as their kinds' rows give them: standing on the bottom centre,
// colliding as the ellipse of their frame.
std::vector<SpriteCase> sprite_cases() {
  std::vector<SpriteCase> all;
  for (const hp::BallKind& k : hp::ball_kinds())
    all.push_back(
        {k.name, k.sprite.width, k.sprite.height, k.sprite.frames, k.sprite.width / 2, k.sprite.height, "ellipse"});
  all.insert(all.end(), std::begin(kSprites), std::end(kSprites));
  return all;
}

TEST_F(GeneratedSet, EverySpriteTheGameNeedsIsDeclaredAsAgreed) {
  for (const auto& c : sprite_cases()) {
    SCOPED_TRACE(c.name);
    // This must come before the lookup: operator[] on a non-const json object inserts a null entry
    // for an unknown name, which would then show up in the tests that walk or count the manifest.
    ASSERT_TRUE(sprites_.contains(c.name));
    const json& s = sprites_[c.name];
    EXPECT_EQ(s["width"], c.w);
    EXPECT_EQ(s["height"], c.h);
    EXPECT_EQ(s["frames"], c.frames);
    EXPECT_EQ(s["xorigin"], c.ox);
    EXPECT_EQ(s["yorigin"], c.oy);
    if (c.shape) {
      EXPECT_EQ(s["mask"]["shape"], c.shape);
    }
  }
  // The chaser's image grew a rim for contrast; its rule box stays as it
  // was about the origin: 6 px behind to 8 ahead, 3 above to 3 below.
  const json& ch = sprites_["sperm"];
  // Masks are stored in frame coordinates, so the origin is subtracted first. With the origin at
  // (12, 8) from the table, the box must run from 6 to 20 across and from 5 to 11 down.
  EXPECT_EQ(ch["mask"]["left"].get<int>() - ch["xorigin"].get<int>(), -6);
  EXPECT_EQ(ch["mask"]["right"].get<int>() - ch["xorigin"].get<int>(), 8);
  EXPECT_EQ(ch["mask"]["top"].get<int>() - ch["yorigin"].get<int>(), -3);
  EXPECT_EQ(ch["mask"]["bottom"].get<int>() - ch["yorigin"].get<int>(), 3);
  for (const auto& bg : background_names()) {
    SCOPED_TRACE(bg);
    ASSERT_TRUE(sprites_.contains(bg));
    EXPECT_EQ(sprites_[bg]["width"], 800);
    EXPECT_EQ(sprites_[bg]["height"], 480);
    EXPECT_EQ(sprites_[bg]["xorigin"], 0);
    EXPECT_EQ(sprites_[bg]["mask"]["right"], 800);
  }
}

TEST_F(GeneratedSet, ManifestAndSpriteFolderListTheSameFiles) {
  // Sets make the unspecified order of the directory listing irrelevant, and comparing them finds
  // both a listed file that is absent and a stray file nobody lists.
  std::set<std::string> listed, on_disk;
  for (auto& [name, s] : sprites_.items()) listed.insert(name + ".png");
  for (auto& e : fs::directory_iterator(dir_ / "sprites")) on_disk.insert(e.path().filename().string());
  EXPECT_EQ(listed, on_disk);
  // The two sets could agree and still hold a sprite no table knows about; the total over balls,
  // kSprites and backgrounds rules that out.
  EXPECT_EQ(listed.size(), sprite_cases().size() + background_names().size());
}

TEST_F(GeneratedSet, EveryPngDecodesAsAStripOfDeclaredFrames) {
  for (auto& [name, s] : sprites_.items()) {
    SCOPED_TRACE(name);
    const Image& im = image(name);
    ASSERT_FALSE(im.px.empty());
    EXPECT_EQ(im.w, int(s["width"]) * int(s["frames"]));
    EXPECT_EQ(im.h, int(s["height"]));
  }
}

TEST_F(GeneratedSet, MasksAreNonEmptyBoxesInsideTheFrame) {
  for (auto& [name, s] : sprites_.items()) {
    SCOPED_TRACE(name);
    const json& m = s["mask"];
    EXPECT_TRUE(m["shape"] == "ellipse" || m["shape"] == "rect");
    EXPECT_GE(int(m["left"]), 0);
    EXPECT_GE(int(m["top"]), 0);
    // Left and top are inclusive, right and bottom exclusive. That is why right may equal the
    // width, and why left equal to right would be an empty mask.
    EXPECT_LT(int(m["left"]), int(m["right"]));
    EXPECT_LT(int(m["top"]), int(m["bottom"]));
    EXPECT_LE(int(m["right"]), int(s["width"]));
    EXPECT_LE(int(m["bottom"]), int(s["height"]));
  }
}

// ---- pixels ------------------------------------------------------------------------

TEST_F(GeneratedSet, EveryFrameIsDrawnAndAnimationFramesDiffer) {
  for (auto& [name, s] : sprites_.items()) {
    SCOPED_TRACE(name);
    int frames = s["frames"];
    int fw = s["width"], fh = s["height"];
    const Image& im = image(name);
    for (int f = 0; f < frames; ++f) {
      // Blink and fade frames are translucent on purpose: count visible pixels.
      int visible = 0;
      for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x) visible += im.at(f * fw + x, y)[3] > 60;
      // At least 4% of the frame must show: a 32 x 48 frame has 1536 pixels, so more than 61 of
      // them need an alpha above 60.
      EXPECT_GT(visible, fw * fh / 25) << "frame " << f << " is nearly empty";
      if (f > 0) {
        // Only neighbouring frames are compared, and the bar is low: over 32 x 48 pixels it asks
        // for a total change of about 0.77, less than one pixel going from black to white.
        EXPECT_GT(mean_abs_diff(grey_frame(name, f), grey_frame(name, f - 1)), 0.0005)
            << "frame " << f << " repeats frame " << f - 1;
      }
    }
  }
}

TEST_F(GeneratedSet, BallMasksLieInsideTheDrawnDisc) {
  for (const hp::BallKind& k : hp::ball_kinds()) {
    if (!k.sprite.round) continue;
    const char* ball = k.name;
    SCOPED_TRACE(ball);
    const json& m = sprites_[ball]["mask"];
    const Image& im = image(ball);
    float l = m["left"], t = m["top"], r = m["right"], b = m["bottom"];
    float cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    for (int y = 0; y < im.h; ++y)
      for (int x = 0; x < int(sprites_[ball]["width"]); ++x) {
        // Offset of the pixel's centre from the mask's centre, measured in radii, so the ellipse
        // is where the squares sum to at most 1. For a mask from 1 to 31 the centre is 16 and the
        // radius 15, and pixel 1 gives (1.5 - 16) / 15, just inside.
        float dx = (x + 0.5f - cx) / rx, dy = (y + 0.5f - cy) / ry;
        if (dx * dx + dy * dy <= 1) {
          EXPECT_GT(im.at(x, y)[3], 200) << x << "," << y;
        }
      }
    // Not much smaller than the disc either: two pixels at most.
    EXPECT_GE(rx, sprites_[ball]["width"].get<int>() / 2.0f - 2);
  }
}

TEST_F(GeneratedSet, FloorStandersReachTheBottomRow) {
  // Their origin is the bottom centre, so the drawing must touch it.
  std::vector<const char*> standers = {"p1_left", "p1_right", "p1_still", "p1death"};
  for (const hp::BallKind& k : hp::ball_kinds()) standers.push_back(k.name);
  for (const char* name : standers) {
    SCOPED_TRACE(name);
    const Image& im = image(name);
    int fw = sprites_[name]["width"];
    // Looks at the first frame's last two rows and takes the strongest alpha, so a single clear
    // pixel is enough and a soft edge in the very last row does not fail the test.
    int best = 0;
    for (int y = im.h - 2; y < im.h; ++y)
      for (int x = 0; x < fw; ++x) best = std::max(best, int(im.at(x, y)[3]));
    EXPECT_GT(best, 100);
  }
}

TEST_F(GeneratedSet, BackgroundsAreOpaqueAndAllDifferent) {
  auto names = background_names();
  std::vector<std::vector<float>> grey;
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    const Image& im = image(n);
    // Starting at 3 and stepping by 4 visits just the alpha bytes. ASSERT stops at the first bad
    // one, where EXPECT could report up to 384,000 pixels for one image.
    for (size_t i = 3; i < im.px.size(); i += 4) ASSERT_EQ(im.px[i], 255);
    grey.push_back(grey_frame(n, 0));
  }
  // Each pair is compared once, 190 pairs for 20 backgrounds. The grey versions are kept from the
  // loop above so that none is converted again per pair.
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j)
      EXPECT_GT(mean_abs_diff(grey[i], grey[j]), 0.02) << names[i] << " vs " << names[j];
}

TEST_F(GeneratedSet, KindsThatShareASizeDifferInGreyScale) {
  // Colour may only confirm: in grey-scale, look-alike kinds must still differ.
  const std::vector<std::vector<std::pair<std::string, int>>> groups = {
      {{"ball3", 0}, {"goldball", 0}, {"blueball", 0}, {"purplebig", 0}},
      {{"ball1", 0}, {"jitterball", 0}},
      {{"freeze_pickup", 0}, {"doublehook_pickup", 0}, {"bomb_pickup", 0}, {"shield_pickup", 0}, {"pet_pickup", 0}},
      {{"freeze", 0}, {"double_hook", 0}, {"triple_hook", 0}, {"multi_hook", 0}},
      {{"wall1", 0}, {"wall_steel", 0}, {"wall_moving", 0}, {"wall_parent", 0}},
      {{"fruit", 0}, {"fruit", 1}, {"fruit", 2}, {"fruit", 3}, {"fruit", 4}, {"fruit", 5}},
      {{"boss1", 0}, {"boss1", 1}, {"boss1", 2}, {"boss1", 3}, {"boss1", 4}},
  };
  // The number beside each name is a frame index. Members of a group must share a frame size,
  // because mean_abs_diff compares pixel by pixel; the threshold of 0.02 is about 5 steps out of
  // 255.
  for (const auto& g : groups)
    for (size_t i = 0; i < g.size(); ++i)
      for (size_t j = i + 1; j < g.size(); ++j) {
        auto a = grey_frame(g[i].first, g[i].second), b = grey_frame(g[j].first, g[j].second);
        EXPECT_GT(mean_abs_diff(a, b), 0.02)
            << g[i].first << "#" << g[i].second << " vs " << g[j].first << "#" << g[j].second;
      }
}

TEST_F(GeneratedSet, BlinkFramesAreDimmerOrBrighter) {
  for (const char* name : {"freeze", "double_hook", "triple_hook", "multi_hook"}) {
    SCOPED_TRACE(name);
    const Image& im = image(name);
    // Totals of alpha for frames 0 and 1; the second frame starts at x = 32 in the strip. The
    // second total must be below 70% of the first.
    long a0 = 0, a1 = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) a0 += im.at(x, y)[3], a1 += im.at(32 + x, y)[3];
    EXPECT_LT(a1, a0 * 0.7);
  }
}

TEST_F(GeneratedSet, HudKeepsTheGamesTextAreasLight) {
  // The game writes the coin count in black at (600, 445), i.e. (600, 65) in
  // the panel, and the game-over score at image (150, 95).
  auto light = [](const Image& im, int x0, int y0, int x1, int y1) {
    // Mean luminance of a rectangle whose right and bottom edges are excluded. Multiplying by
    // alpha makes see-through areas count as dark: opaque white gives 1, white at half alpha gives
    // 0.5. The rectangle must not be empty, since the sum is divided by its pixel count.
    double s = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++n) {
        const uint8_t* p = im.at(x, y);
        s += (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0 * p[3] / 255.0;
      }
    return s / n;
  };
  EXPECT_GT(light(image("gui"), 575, 55, 625, 76), 0.85);
  EXPECT_GT(light(image("gui"), 275, 60, 400, 80), 0.7);  // behind the life icons
  EXPECT_GT(light(image("game_over"), 60, 86, 240, 104), 0.85);
  // The 72 skips the first frame. What remains is a 20 px square around the button's centre at
  // (36, 36).
  EXPECT_GT(light(image("world_button"), 72 + 26, 26, 72 + 46, 46), 0.85);  // number on the open button
}

// ---- sounds ----------------------------------------------------------------------------

TEST_F(GeneratedSet, EverySoundIsShortAtItsRolesLoudnessAndClickFree) {
  // Together with the lookup of each name below, the equal count means the manifest holds these
  // sounds and no others.
  EXPECT_EQ(sounds_.size(), std::size(kSounds));
  for (const char* name : kSounds) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(sounds_.contains(name));
    const json& s = sounds_[name];
    EXPECT_EQ(s["file"], std::string("sounds/") + name + ".wav");
    Wav w;
    ASSERT_TRUE(read_wav((dir_ / s["file"].get<std::string>()).string(), w));
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.bits, 16);
    double secs = double(w.samples.size()) / w.rate;
    EXPECT_LT(secs, 0.5);
    EXPECT_GT(secs, 0.03);
    EXPECT_NEAR(s["seconds"].get<double>(), secs, 1e-3);
    int peak = 0;
    std::vector<float> x;
    for (int16_t v : w.samples) {
      // Widening to int lets -32768 become 32768, which int16_t cannot hold; such a sample then
      // counts as over the ceiling.
      peak = std::max(peak, std::abs(int(v)));
      x.push_back(v / 32767.0f);
    }
    EXPECT_NEAR(integrated_loudness(x, 1, w.rate), effect_target_lufs(name), 1.0);
    EXPECT_LE(peak / 32767.0, kAssetCeiling) << "over -1 dBFS";
    // A sound starts and stops against silence, so a large first or last sample would be a jump
    // heard as a click. 300 is under 1% of full scale, about -41 dBFS.
    EXPECT_LT(std::abs(int(w.samples.front())), 300);
    EXPECT_LT(std::abs(int(w.samples.back())), 300);
  }
}

// With the upper limit of the test above, this sound has to last between 0.4 and 0.5 seconds.
TEST_F(GeneratedSet, HookWhooshLastsAsLongAsAShot) { EXPECT_GE(sounds_["hook_sound"]["seconds"].get<double>(), 0.4); }

// ---- fonts and sheet ------------------------------------------------------------------

TEST_F(GeneratedSet, FontsAreCopiedAndListed) {
  EXPECT_EQ(fonts_["font0"]["file"], "fonts/DejaVuSans-Bold.ttf");
  EXPECT_EQ(fonts_["font0"]["size"], 22);
  EXPECT_EQ(fonts_["font1"]["file"], "fonts/DejaVuSans.ttf");
  EXPECT_EQ(fonts_["font1"]["size"], 16);
  for (const char* f : {"font0", "font1"}) {
    fs::path copy = dir_ / fonts_[f]["file"].get<std::string>();
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::file_size(copy), fs::file_size(fs::path(default_font_dir()) / copy.filename()));
    std::ifstream in(copy, std::ios::binary);
    char magic[4];
    in.read(magic, 4);
    // The length is passed explicitly because the text begins with a zero byte; without it the
    // expected string would end up empty.
    EXPECT_EQ(std::string(magic, 4), std::string("\0\1\0\0", 4));  // TrueType
  }
}

TEST_F(GeneratedSet, ContactSheetIsWritten) {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  ASSERT_TRUE(read_png((dir_ / "contact_sheet.png").string(), w, h, px));
  EXPECT_GT(w, 800);
  EXPECT_GT(h, 480);
}

// A plain TEST, so it does not need the fixture's generated set, and its own folder prefix keeps
// the clean-up away from that set. The message must name the package to install.
TEST(GenerateErrors, MissingFontsFailWithAHint) {
  auto dir = fs::temp_directory_path() / ("hookpop_assets_nofont_" + std::to_string(getpid()));
  Result r = generate(dir.string(), "/nonexistent/fonts", Options{});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("fonts-dejavu-core"), std::string::npos) << r.error;
  fs::remove_all(dir);
}
