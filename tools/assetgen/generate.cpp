/*
 * Builds the asset folder in one run: it checks the fonts, makes the directories, then writes
 * sprites, sounds, music, icons, font copies and JSON manifests. A sprite's frames are drawn into
 * one horizontal strip, and the strips are kept so that the contact sheet can cut frames back out
 * of them. Drawing happens between text_init and text_quit, as the sheet's labels need the open
 * fonts. When a checked step fails, error is filled and the run returns with ok still false,
 * leaving files already written in place.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue.h"
#include "icon.h"
#include "media_io.h"
#include "music.h"

namespace fs = std::filesystem;

namespace assetgen {

std::string default_font_dir() {
  if (const char* d = std::getenv("HOOKPOP_FONT_DIR")) return d;
  return "/usr/share/fonts/truetype/dejavu";
}

namespace {

// Each frame gets its own canvas, so anything drawn past its border is cut off rather than
// spilling into the next frame. Frame f starts at column f * width, the layout contact_sheet
// relies on.
Canvas render_strip(const SpriteDef& s) {
  Canvas strip(s.width * s.frames, s.height);
  for (int f = 0; f < s.frames; ++f) {
    Canvas frame(s.width, s.height);
    s.draw(frame, f);
    strip.draw(frame, f * s.width, 0);
  }
  return strip;
}

// Names are written unescaped, so they must hold no quotes or backslashes. The comma is left off
// the last entry, as JSON requires.
std::string sprites_json(const std::vector<SpriteDef>& defs) {
  std::ostringstream o;
  o << "{\n";
  for (size_t i = 0; i < defs.size(); ++i) {
    const auto& s = defs[i];
    o << "  \"" << s.name << "\": {\"frames\": " << s.frames << ", \"width\": " << s.width
      << ", \"height\": " << s.height << ", \"xorigin\": " << s.xorigin << ", \"yorigin\": " << s.yorigin
      << ", \"mask\": {\"shape\": \"" << (s.mask.ellipse ? "ellipse" : "rect") << "\", \"left\": " << s.mask.left
      << ", \"top\": " << s.mask.top << ", \"right\": " << s.mask.right << ", \"bottom\": " << s.mask.bottom << "}}"
      << (i + 1 < defs.size() ? ",\n" : "\n");
  }
  o << "}\n";
  return o.str();
}

bool write_text(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
  return bool(f);
}

// Every sprite's frames with its name, once over mid-grey and once over a
// world background, so contrast problems show up in one look.
Canvas contact_sheet(const std::vector<SpriteDef>& defs, const std::vector<Canvas>& strips) {
  // Layout comes first, because the sheet's height is known only once the cells are placed; the
  // same cells then serve both panels.
  const int sheet_w = 1640, pad = 8, label_h = 16;
  struct Cell {
    int x, y, w, h;
    float scale;
  };
  std::vector<Cell> cells;
  int x = pad, y = pad, row_h = 0;
  TextStyle label{false, 11, hex(0xffffff), 1, hex(0x101010)};
  for (const auto& s : defs) {
    // Sprites up to 24 x 24 are doubled, those 300 or wider shrink to 200 (a width of 800 gives
    // 0.25), and the rest keep their size.
    float scale = s.width <= 24 && s.height <= 24 ? 2.0f : (s.width >= 300 ? 200.0f / s.width : 1.0f);
    int fw = int(std::ceil(s.width * scale)), fh = int(std::ceil(s.height * scale));
    int per_row = std::max(1, (sheet_w - 2 * pad) / (fw + 4));
    // The row count is rounded up: 10 frames at 7 per row take 2 rows. A sprite needs at least one
    // frame, or cols is zero and the division fails.
    int cols = std::min(s.frames, per_row), rows = (s.frames + cols - 1) / cols;
    int w = std::max(text_width(s.name, label) + 4, cols * (fw + 4));
    int h = label_h + rows * (fh + 4);
    // row_h still holds the tallest cell of the row just finished, so it has to be added to y
    // before it is reset.
    if (x + w > sheet_w - pad) x = pad, y += row_h + pad, row_h = 0;
    cells.push_back({x, y, w, h, scale});
    x += w + pad * 2;
    row_h = std::max(row_h, h);
  }
  int panel_h = y + row_h + pad;
  Canvas sheet(sheet_w, panel_h * 2, hex(0x808080));
  Canvas bg(800, 480);
  draw_background(bg, 1);
  // Tiles the lower panel with the background; parts reaching past the sheet are clipped by blend.
  for (int by = panel_h; by < 2 * panel_h; by += 480)
    for (int bx = 0; bx < sheet_w; bx += 800) sheet.draw(bg, bx, by);
  for (int panel = 0; panel < 2; ++panel)
    for (size_t i = 0; i < defs.size(); ++i) {
      const auto& s = defs[i];
      const Cell& c = cells[i];
      int oy = c.y + panel * panel_h;
      draw_text(sheet, s.name, c.x + text_width(s.name, label) * 0.5f + 2, oy + 7, label);
      int fw = int(std::ceil(s.width * c.scale)), fh = int(std::ceil(s.height * c.scale));
      // Has to match the column count used for the layout above, or frames run into neighbouring
      // cells.
      int cols = std::max(1, std::min(s.frames, (sheet_w - 2 * pad) / (fw + 4)));
      for (int f = 0; f < s.frames; ++f) {
        Canvas frame(s.width, s.height);
        for (int yy = 0; yy < s.height; ++yy)
          for (int xx = 0; xx < s.width; ++xx) frame.at(xx, yy) = strips[i].at(f * s.width + xx, yy);
        float dx = c.x + (f % cols) * (fw + 4), dy = oy + label_h + (f / cols) * (fh + 4);
        // At full size the pixels are composited without resampling, so they stay sharp.
        if (c.scale == 1.0f)
          sheet.draw(frame, int(dx), int(dy));
        else
          sheet.draw_transformed(frame, 0, 0, dx, dy, 0, c.scale);
      }
    }
  return sheet;
}

}  // namespace

Result generate(const std::string& out_dir, const std::string& font_dir, const Options& opt) {
  auto t0 = std::chrono::steady_clock::now();
  Result r;
  fs::path root(out_dir), sprites = root / "sprites", sounds = root / "sounds", fonts = root / "fonts";
  const fs::path bold = fs::path(font_dir) / "DejaVuSans-Bold.ttf", book = fs::path(font_dir) / "DejaVuSans.ttf";
  // Checked before anything is written, so a missing font leaves out_dir untouched.
  for (const auto& f : {bold, book})
    if (!fs::exists(f)) {
      r.error = "font " + f.string() +
                " is missing: install the Debian package fonts-dejavu-core "
                "(or point HOOKPOP_FONT_DIR at a folder holding the DejaVu TTFs)";
      return r;
    }
  std::error_code ec;
  for (const auto& d : {sprites, sounds, fonts}) fs::create_directories(d, ec);
  if (ec) {
    r.error = "cannot create " + out_dir + ": " + ec.message();
    return r;
  }
  if (!text_init(font_dir)) {
    r.error = "SDL_ttf could not open the fonts in " + font_dir;
    return r;
  }

  auto defs = sprite_catalogue();
  std::vector<Canvas> strips;
  strips.reserve(defs.size());
  for (const auto& s : defs) {
    strips.push_back(render_strip(s));
    const Canvas& c = strips.back();
    if (!write_png((sprites / (s.name + ".png")).string(), c.width(), c.height(), c.to_rgba8(), 1)) {
      r.error = "cannot write sprite " + s.name;
      text_quit();
      return r;
    }
    ++r.sprites;
  }
  if (!write_text(root / "sprites.json", sprites_json(defs))) {
    r.error = "cannot write sprites.json";
    text_quit();
    return r;
  }

  std::ostringstream sj;
  sj << "{\n";
  auto snd = sound_catalogue();
  for (size_t i = 0; i < snd.size(); ++i) {
    auto pcm = finish_sound(snd[i].name, snd[i].synth());
    if (!write_wav((sounds / (snd[i].name + ".wav")).string(), pcm, kSampleRate)) {
      r.error = "cannot write sound " + snd[i].name;
      text_quit();
      return r;
    }
    char secs[32];
    // The length comes from the finished samples: 22050 of them give 0.5000.
    std::snprintf(secs, sizeof secs, "%.4f", double(pcm.size()) / kSampleRate);
    sj << "  \"" << snd[i].name << "\": {\"file\": \"sounds/" << snd[i].name << ".wav\", \"seconds\": " << secs << "}"
       << (i + 1 < snd.size() ? ",\n" : "\n");
    ++r.sounds;
  }
  sj << "}\n";
  write_text(root / "sounds.json", sj.str());
  // Icons are not attempted when the music fails; both calls are handed r.error for their message.
  if (!write_music(root, opt.music_cache, r.error, &r.music) || !write_icons((root / "icons").string(), r.error)) {
    text_quit();
    return r;
  }

  fs::copy_file(bold, fonts / bold.filename(), fs::copy_options::overwrite_existing, ec);
  // Skipped after a failure, so ec still describes the first error.
  if (!ec) fs::copy_file(book, fonts / book.filename(), fs::copy_options::overwrite_existing, ec);
  if (ec) {
    r.error = "cannot copy fonts: " + ec.message();
    text_quit();
    return r;
  }
  write_text(root / "fonts.json",
             "{\n  \"font0\": {\"file\": \"fonts/DejaVuSans-Bold.ttf\", \"size\": 22},\n"
             "  \"font1\": {\"file\": \"fonts/DejaVuSans.ttf\", \"size\": 16}\n}\n");

  // Has to run before text_quit, since the labels are drawn with the cached fonts.
  if (opt.contact_sheet) {
    Canvas sheet = contact_sheet(defs, strips);
    write_png((root / "contact_sheet.png").string(), sheet.width(), sheet.height(), sheet.to_rgba8(), 1);
    Canvas grey = sheet.greyscale();
    write_png((root / "contact_sheet_grey.png").string(), grey.width(), grey.height(), grey.to_rgba8(), 1);
  }
  text_quit();
  r.ok = true;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

}  // namespace assetgen
