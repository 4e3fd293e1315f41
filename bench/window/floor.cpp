// The reference programs for the window loop's benchmarks: the least an SDL
// program does to show a 1200 x 720 window at the display's pace, built the
// way the game's window is (logical size 800 x 480, linear scaling, vsync).
//   window_floor clear   SECONDS   clears and presents
//   window_floor texture SECONDS   draws one full-window texture and presents
//   window_floor first             opens the window, presents once and quits
// It counts frames and prints them, so a run that ignored vsync shows, and
// prints when its first present returned (CLOCK_REALTIME, as `date +%s%N`)
// to stderr, as the game does with HOOKPOP_FIRST_PRESENT_CLOCK set.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_floor clear|texture SECONDS | first\n");
    return 2;
  }
  const bool first = std::strcmp(argv[1], "first") == 0;
  const bool textured = std::strcmp(argv[1], "texture") == 0;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return 1;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  SDL_Window* w = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1200, 720,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!w) return 1;
  SDL_Renderer* r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!r) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
  if (!r) return 1;
  SDL_RenderSetLogicalSize(r, 800, 480);
  // A sky-like gradient, so the texture is not a flat colour a driver might shortcut.
  std::vector<Uint32> px(800 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 800; ++x)
      px[y * 800 + x] = 0xFF000000u | (static_cast<Uint32>(200 - y / 4) << 16) |
                        (static_cast<Uint32>(120 + x / 8) << 8) | static_cast<Uint32>(x % 256);
  SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 800, 480);
  SDL_UpdateTexture(t, nullptr, px.data(), 800 * 4);
  const Uint64 end = SDL_GetPerformanceCounter() + static_cast<Uint64>(seconds * SDL_GetPerformanceFrequency());
  long frames = 0;
  bool open = true;
  while (open) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev))
      if (ev.type == SDL_QUIT) open = false;
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    if (textured) SDL_RenderCopy(r, t, nullptr, nullptr);
    SDL_RenderPresent(r);
    if (frames == 0) {
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      std::fprintf(stderr, "first present at %.3f ms\n", static_cast<double>(ts.tv_sec) * 1e3 + ts.tv_nsec / 1e6);
    }
    ++frames;
    if (first || SDL_GetPerformanceCounter() >= end) break;
  }
  std::printf("%ld frames\n", frames);
  SDL_DestroyTexture(t);
  SDL_DestroyRenderer(r);
  SDL_DestroyWindow(w);
  SDL_Quit();
  return 0;
}
