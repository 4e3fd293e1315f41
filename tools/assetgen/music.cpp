// The composer and the band. Each style names a key, a mode, a tempo, the
// waveform of every voice and how hard the drums play; the composer writes
// sections from seeded random choices (a melody per section letter, heard
// again later with another arrangement), and the renderer plays the score
// through the wavetable voices into a stereo bus with a delay and a room.
#include "music.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "loudness.h"
#include "ogg_io.h"

#ifndef HOOKPOP_SYNTH_HASH
// This text goes into the cache key in make_track. Under the fallback the key varies only with the
// track's name and the quality, so clear the cache to hear a change in the synth.
#define HOOKPOP_SYNTH_HASH "unhashed"
#endif

namespace assetgen {

namespace {

// The order matters: everything from v_kick on is a drum, and render_score and oscillators_in_use
// test for just that. A new pitched voice belongs before v_kick.
enum Voice { v_lead, v_counter, v_arp, v_pad, v_bass, v_kick, v_snare, v_hat, v_ohat, v_crash, v_tom };
// The order is that of the rows in scale_note's tables, which are indexed by the mode's number.
enum class Mode { major, minor, dorian, mixolydian, lydian, phrygian, harmonic };
// no_stinger must stay zero, as music_catalogue tests the field as a truth value.
enum Stinger { no_stinger, levelclear, worldclear, gameover, newbest };

struct Style {
  const char* name;
  float bpm;
  int root;  // MIDI note of the key's tonic, bass octave + 12
  Mode mode;
  // Seeds the rhythm and the starting pitch of each section's tune. Styles with the same number,
  // such as 111 in worlds 1 and 9, share those, while the later pitches follow each one's own
  // chords.
  unsigned melody;  // sibling worlds may share it; everything else is their own
  // Feeds the drum variations in add_section and the noise in play_drum, and leaves the tune
  // alone.
  unsigned seed;
  Wave lead, counter, arp, pad, bass;
  // Also picks the bass pattern, and decides in arrange() when the arpeggio comes in.
  int drums;       // 0 a pulse, 1 light, 2 steady, 3 driving
  float bright;    // the lead's filter, times 2.5 kHz
  float space;     // reverb send
  // One chord a bar, the row repeating every four bars. The stingers fill only the first row, and
  // stinger() writes its chords itself without reading this.
  int prog[3][4];  // chord roots as scale degrees (0-based) for sections A, B, C
  Stinger stinger = no_stinger;
};

using W = Wave;
// Worlds follow their backgrounds: hills bright, caves dark and slow, ice
// airy, fire driving. 9 (night hills) shares the hills' melody, 10 (snowy
// mountains) the ice's, each in its own key, mode, tempo and band.
const Style kStyles[] = {
    {"music_title",
     124,
     60,
     Mode::major,
     101,
     1,
     W::square,
     W::triangle,
     W::pulse25,
     W::saw,
     W::triangle,
     2,
     1.2f,
     0.3f,
     {{0, 4, 5, 3}, {3, 4, 0, 5}, {5, 3, 0, 4}}},
    {"music_world1",
     112,
     55,
     Mode::major,
     111,
     2,
     W::square,
     W::triangle,
     W::pulse25,
     W::triangle,
     W::triangle,
     2,
     1.1f,
     0.25f,
     {{0, 3, 4, 0}, {5, 3, 0, 4}, {3, 0, 3, 4}}},
    {"music_world2",
     128,
     57,
     Mode::minor,
     112,
     3,
     W::saw,
     W::square,
     W::pulse25,
     W::saw,
     W::saw,
     3,
     1.0f,
     0.2f,
     {{0, 5, 2, 6}, {3, 4, 0, 0}, {5, 6, 0, 4}}},
    {"music_world3",
     84,
     50,
     Mode::phrygian,
     113,
     4,
     W::triangle,
     W::sine,
     W::triangle,
     W::organ,
     W::triangle,
     0,
     0.6f,
     0.55f,
     {{0, 1, 0, 6}, {5, 1, 0, 0}, {3, 1, 6, 0}}},
    {"music_world4",
     100,
     64,
     Mode::lydian,
     114,
     5,
     W::sine,
     W::triangle,
     W::organ,
     W::triangle,
     W::sine,
     1,
     1.3f,
     0.6f,
     {{0, 1, 4, 0}, {3, 1, 5, 4}, {1, 0, 5, 1}}},
    {"music_world5",
     104,
     52,
     Mode::harmonic,
     115,
     6,
     W::pulse25,
     W::triangle,
     W::square,
     W::organ,
     W::triangle,
     2,
     0.9f,
     0.3f,
     {{0, 3, 4, 0}, {5, 3, 4, 4}, {0, 5, 3, 4}}},
    {"music_world6",
     108,
     62,
     Mode::dorian,
     116,
     7,
     W::triangle,
     W::organ,
     W::organ,
     W::saw,
     W::triangle,
     1,
     0.9f,
     0.4f,
     {{0, 3, 0, 3}, {6, 3, 4, 0}, {2, 3, 6, 0}}},
    {"music_world7",
     144,
     48,
     Mode::minor,
     117,
     8,
     W::saw,
     W::square,
     W::saw,
     W::saw,
     W::saw,
     3,
     1.0f,
     0.2f,
     {{0, 6, 5, 6}, {0, 3, 4, 4}, {5, 6, 0, 0}}},
    {"music_world8",
     100,
     53,
     Mode::mixolydian,
     118,
     9,
     W::sine,
     W::triangle,
     W::pulse25,
     W::triangle,
     W::triangle,
     1,
     1.0f,
     0.5f,
     {{0, 6, 3, 0}, {3, 6, 0, 4}, {6, 3, 0, 0}}},
    {"music_world9",
     96,
     59,
     Mode::minor,
     111,
     10,
     W::triangle,
     W::sine,
     W::organ,
     W::organ,
     W::sine,
     1,
     0.7f,
     0.5f,
     {{0, 5, 6, 0}, {3, 6, 0, 4}, {5, 3, 6, 4}}},
    {"music_world10",
     94,
     62,
     Mode::major,
     114,
     11,
     W::organ,
     W::sine,
     W::triangle,
     W::saw,
     W::triangle,
     1,
     0.8f,
     0.55f,
     {{0, 4, 3, 0}, {5, 3, 4, 0}, {3, 4, 5, 4}}},
    {"music_world11",
     116,
     65,
     Mode::lydian,
     119,
     12,
     W::pulse25,
     W::sine,
     W::square,
     W::triangle,
     W::triangle,
     2,
     1.3f,
     0.45f,
     {{0, 1, 0, 4}, {3, 1, 4, 0}, {5, 1, 4, 4}}},
    {"music_world12",
     92,
     57,
     Mode::dorian,
     120,
     13,
     W::organ,
     W::triangle,
     W::triangle,
     W::organ,
     W::sine,
     1,
     0.8f,
     0.45f,
     {{0, 3, 6, 0}, {2, 3, 4, 0}, {6, 3, 0, 4}}},
    {"music_world13",
     136,
     55,
     Mode::minor,
     121,
     14,
     W::square,
     W::saw,
     W::square,
     W::saw,
     W::square,
     3,
     0.9f,
     0.2f,
     {{0, 0, 5, 6}, {3, 4, 0, 6}, {5, 4, 3, 4}}},
    {"music_world14",
     104,
     57,
     Mode::mixolydian,
     122,
     15,
     W::triangle,
     W::square,
     W::pulse25,
     W::triangle,
     W::triangle,
     2,
     1.1f,
     0.35f,
     {{0, 6, 3, 4}, {3, 0, 6, 4}, {5, 6, 3, 4}}},
    {"music_world15",
     88,
     60,
     Mode::lydian,
     123,
     16,
     W::sine,
     W::organ,
     W::triangle,
     W::saw,
     W::sine,
     0,
     0.9f,
     0.7f,
     {{0, 1, 6, 1}, {5, 1, 0, 0}, {3, 1, 4, 1}}},
    {"music_world16",
     120,
     50,
     Mode::harmonic,
     124,
     17,
     W::organ,
     W::saw,
     W::square,
     W::organ,
     W::saw,
     2,
     0.9f,
     0.4f,
     {{0, 5, 3, 4}, {0, 3, 4, 4}, {5, 3, 6, 4}}},
    {"music_world17",
     84,
     52,
     Mode::phrygian,
     125,
     18,
     W::triangle,
     W::organ,
     W::sine,
     W::organ,
     W::triangle,
     1,
     0.6f,
     0.5f,
     {{0, 1, 6, 0}, {3, 1, 0, 0}, {5, 6, 1, 0}}},
    {"music_world18",
     112,
     52,
     Mode::mixolydian,
     126,
     19,
     W::pulse25,
     W::triangle,
     W::square,
     W::saw,
     W::triangle,
     2,
     1.0f,
     0.4f,
     {{0, 6, 0, 4}, {3, 6, 3, 0}, {6, 5, 6, 4}}},
    {"music_world19",
     98,
     58,
     Mode::lydian,
     127,
     20,
     W::sine,
     W::triangle,
     W::organ,
     W::triangle,
     W::sine,
     1,
     1.2f,
     0.65f,
     {{0, 1, 4, 5}, {3, 1, 0, 4}, {5, 4, 1, 0}}},
    {"music_boss",
     152,
     52,
     Mode::harmonic,
     140,
     21,
     W::saw,
     W::square,
     W::saw,
     W::saw,
     W::saw,
     3,
     1.1f,
     0.2f,
     {{0, 1, 0, 4}, {5, 4, 1, 4}, {3, 4, 5, 4}}},
    {"music_endless",
     138,
     57,
     Mode::dorian,
     141,
     22,
     W::square,
     W::triangle,
     W::pulse25,
     W::saw,
     W::saw,
     1,
     1.1f,
     0.3f,
     {{0, 6, 3, 0}, {5, 3, 6, 4}, {3, 4, 6, 0}}},
    {"stinger_levelclear",
     140,
     60,
     Mode::major,
     150,
     30,
     W::square,
     W::triangle,
     W::pulse25,
     W::triangle,
     W::triangle,
     0,
     1.2f,
     0.4f,
     {{0, 4, 0, 0}},
     levelclear},
    {"stinger_worldclear",
     140,
     60,
     Mode::major,
     151,
     31,
     W::saw,
     W::square,
     W::pulse25,
     W::saw,
     W::triangle,
     2,
     1.2f,
     0.45f,
     {{0, 3, 4, 0}},
     worldclear},
    {"stinger_gameover",
     100,
     57,
     Mode::minor,
     152,
     32,
     W::triangle,
     W::sine,
     W::triangle,
     W::organ,
     W::triangle,
     0,
     0.7f,
     0.55f,
     {{0, 5, 4, 0}},
     gameover},
    {"stinger_newbest",
     150,
     62,
     Mode::major,
     153,
     33,
     W::pulse25,
     W::sine,
     W::square,
     W::triangle,
     W::triangle,
     0,
     1.3f,
     0.5f,
     {{0, 3, 4, 0}},
     newbest},
};
// The position of music_endless in kStyles, counted from 0. A style inserted above it moves it,
// and this number must then follow, since music_catalogue and arrange() find the layered track by
// it.
constexpr int kEndlessStyle = 21;
// Layers count from 0 in the code but from 1 in the names: music_endless1 to music_endless3.
constexpr int kEndlessLayers = 3;
constexpr int kTopNote = 96;  // C7: no voice plays above it

int scale_note(const Style& st, int degree, int base) {
  static const int tables[7][7] = {{0, 2, 4, 5, 7, 9, 11}, {0, 2, 3, 5, 7, 8, 10}, {0, 2, 3, 5, 7, 9, 10},
                                   {0, 2, 4, 5, 7, 9, 10}, {0, 2, 4, 6, 7, 9, 11}, {0, 1, 3, 5, 7, 8, 10},
                                   {0, 2, 3, 5, 7, 8, 11}};
  // Rounds down for negative degrees too, where plain division would round towards zero. Degree -1
  // gives octave -1 and d = 6, so in major from base 60 it is 60 - 12 + 11 = 59, the note just
  // under the tonic.
  const int octave = degree >= 0 ? degree / 7 : (degree - 6) / 7;
  const int d = degree - octave * 7;
  return base + 12 * octave + tables[int(st.mode)][d];
}

// A small xorshift generator whose draws depend on the seed alone. write_music relies on that: it
// composes each track a second time for the list and must get the same score that was rendered.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 16);
  }
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  int below(int n) { return int(next() % uint32_t(n)); }
  bool chance(int percent) { return below(100) < percent; }
};

// ------------------------------------------------------------ composing

struct Arrangement {
  // On the same 0 to 3 scale as Style::drums. arrange() lowers it from the style's level, or
  // derives it from the layer for the endless track.
  int drums = 1;
  bool arp = false, counter = false, lead = true, lead_octave = false, pad = true;
};

// Turns one style into a Score. loop() appends sections through add_section, which asks arrange()
// who plays and then writes melody, pad, bass, arpeggio, counter-line and drums; stinger() writes
// fixed notes with no random draws. Events come out voice by voice rather than in time order, and
// compose() sorts them afterwards.
class Composer {
 public:
  Composer(const Style& st, int layer) : st_(st), layer_(layer) {}

  Score loop() {
    Score s;
    s.bpm = st_.bpm;
    // Intro, then sections of eight bars until a minute and a bit has passed,
    // always ending on a whole section so the loop lands on the intro again.
    static const char* order[] = {"A", "B", "A", "C", "B", "A", "C", "B"};
    // Not counted in used, so the first full A after it still has occurrence 0 and plays in its
    // plainest arrangement.
    add_section(s, "intro", 'A', 0, 4);
    int used[3] = {0, 0, 0};
    // Four sections at least, which is how far the order must run to reach its first C, however
    // slow the tempo.
    for (int k = 0; s.seconds() < 62.0 || k < 4; ++k) {
      const char letter = order[k % 8][0];
      // Counts earlier hearings of the letter, giving the labels A, B, A2, C, B2, A3. The same
      // count tells arrange() how much of the band to add.
      const int occ = used[letter - 'A']++;
      add_section(s, std::string(1, letter) + (occ ? std::to_string(occ + 1) : ""), letter, occ, 8);
    }
    return s;
  }

  Score stinger() {
    Score s;
    s.bpm = st_.bpm;
    s.loops = false;
    const Stinger kind = st_.stinger;
    const int bars = kind == worldclear ? 3 : 2;
    // One label per bar, so section_of_bar stays as long as s.bars; add_section keeps the same
    // rule.
    for (int b = 0; b < bars; ++b) s.section_of_bar.push_back("stinger");
    s.bars = bars;
    auto add = [&](int bar, int at16, int len16, int midi, int voice, int vel) {
      s.events.push_back({bar, at16, len16, std::min(midi, kTopNote), voice, vel});
    };
    // The tune's base, an octave over the tonic. For the level and world stingers the root of 60
    // gives 72, and degree 14 from there is 96, exactly kTopNote.
    const int top = st_.root + 12;
    switch (kind) {
      case levelclear: {  // a quick run up the tonic chord, then the chord held
        const int run[] = {0, 2, 4, 7, 9, 11, 14};
        // Seven notes two sixteenths apart fill steps 0 to 12, and the arpeggio note below takes
        // step 14, so the run leads straight into the held chord of bar 1.
        for (int i = 0; i < 7; ++i) add(0, i * 2, 2, scale_note(st_, run[i], top), v_lead, 96 + i * 3);
        add(0, 14, 2, scale_note(st_, 4, top), v_arp, 80);
        for (int t : {0, 2, 4, 7}) add(1, 0, 12, scale_note(st_, t, st_.root), v_pad, 80);
        add(1, 0, 12, scale_note(st_, 14, top), v_lead, 110);
        add(1, 0, 8, st_.root - 12, v_bass, 100);
        add(1, 0, 1, 36, v_kick, 90);
        add(1, 0, 1, 49, v_crash, 70);
        break;
      }
      case worldclear: {  // a fanfare over I - IV - V, landing on I
        const int chords[] = {0, 3, 4, 4};
        const int tune[2][4] = {{4, 7, 9, 7}, {8, 11, 13, 11}};
        for (int half = 0; half < 4; ++half) {
          // Walks in half bars: half 3 is bar 1 at step 8, and plays the last two notes of the
          // second tune row, 13 and 11.
          const int b = half / 2, at = (half % 2) * 8;
          for (int i = 0; i < 2; ++i)
            add(b, at + i * 4, 3, scale_note(st_, tune[half / 2][(half % 2) * 2 + i], top), v_lead, 100);
          for (int t : {0, 2, 4}) add(b, at, 8, scale_note(st_, chords[half] + t, st_.root), v_pad, 70);
          add(b, at, 8, scale_note(st_, chords[half], st_.root - 12), v_bass, 96);
          // The 36 here has no effect on the sound: of the drums, only the tom reads its midi
          // number in play_drum.
          for (int q = 0; q < 2; ++q) add(b, at + q * 4, 1, 36, q % 2 ? v_snare : v_kick, 90);
        }
        for (int t : {0, 2, 4, 7}) add(2, 0, 10, scale_note(st_, t, st_.root), v_pad, 84);
        add(2, 0, 10, scale_note(st_, 14, top), v_lead, 112);
        add(2, 0, 10, st_.root - 12, v_bass, 100);
        add(2, 0, 1, 36, v_kick, 100);
        add(2, 0, 1, 49, v_crash, 90);
        break;
      }
      case gameover: {  // falling to the tonic, slowly, in the minor
        const int fall[] = {4, 3, 2, 1};
        for (int i = 0; i < 4; ++i) add(0, i * 4, 4, scale_note(st_, fall[i], top), v_lead, 96 - i * 6);
        for (int t : {0, 2, 4}) add(0, 0, 16, scale_note(st_, 5 + t, st_.root - 7), v_pad, 64);
        add(1, 0, 14, scale_note(st_, 0, top), v_lead, 80);
        for (int t : {0, 2, 4}) add(1, 0, 14, scale_note(st_, t, st_.root), v_pad, 64);
        add(0, 0, 16, scale_note(st_, 5, st_.root - 19), v_bass, 90);
        add(1, 0, 14, st_.root - 12, v_bass, 90);
        break;
      }
      case newbest: {  // two octaves of sparkle and a bell chord
        for (int i = 0; i < 12; ++i) {
          const int deg = (i % 3) * 2 + (i / 3) * 7 - 7 * (i / 6);
          add(0, i, 1, scale_note(st_, deg + (i >= 6 ? 7 : 0), top), v_arp, 90 + i * 2);
        }
        add(0, 12, 4, scale_note(st_, 11, top), v_lead, 104);
        add(1, 0, 12, scale_note(st_, 14, top), v_lead, 116);
        for (int t : {0, 2, 4, 6}) add(1, 0, 12, scale_note(st_, t, st_.root + 12), v_counter, 70);
        add(1, 0, 10, st_.root - 12, v_bass, 96);
        add(1, 0, 1, 49, v_crash, 70);
        break;
      }
      case no_stinger:
        break;
    }
    std::sort(s.events.begin(), s.events.end(),
              [](auto& a, auto& b) { return std::tie(a.bar, a.at16) < std::tie(b.bar, b.at16); });
    return s;
  }

 private:
  // The band grows as a letter comes back. With drums at 2, the first A has neither arpeggio nor
  // counter-line, the first B has the arpeggio, A2 has both, and A3 also doubles the lead an
  // octave up.
  Arrangement arrange(char letter, int occ, bool intro) const {
    Arrangement a;
    a.drums = st_.drums;
    if (intro) {
      a.lead = false;
      // A style with drums at 0 keeps its pulse; the others come down to light. The endless layers
      // return here as well, so all three share one intro.
      a.drums = std::min(a.drums, 1);
      return a;
    }
    if (st_.drums >= 2 && letter == 'B') a.arp = true;
    if (occ >= 1) a.counter = true;
    if (occ >= 1 && st_.drums >= 1) a.arp = true;
    if (occ >= 2) a.lead_octave = true;
    if (letter == 'C') a.drums = std::max(0, a.drums - 1);  // the bridge breathes
    // Replaces most of the choices above. Layer 0 has light drums, layer 1 steady drums and the
    // arpeggio, layer 2 driving drums, the counter-line and, outside C, the doubled lead. None of
    // this changes the bar count or the tune's random draws, so the layers stay aligned bar for
    // bar.
    if (&st_ == &kStyles[kEndlessStyle]) {
      // The endless layers: the same score, more of the band each step.
      a.drums = layer_ + 1;
      a.arp = layer_ >= 1;
      a.counter = layer_ >= 2;
      a.lead_octave = layer_ >= 2 && letter != 'C';
      a.lead = !(layer_ == 0 && letter == 'C');
    }
    return a;
  }

  // The section's tune, the same wherever the letter comes back: a two-bar
  // rhythm of one-beat cells heard four times, pitches walking the chords.
  void melody(Score& s, char letter, int first_bar, int bars, const Arrangement& a) {
    // Seeded by melody number and letter only, never by position or occurrence, so A3 repeats the
    // tune of A. A draw that depended on the arrangement would shift the later ones and break
    // that.
    Rng r(st_.melody * 977u + unsigned(letter));
    struct Cell {
      int n;
      int at[4], len[4];
    };
    // Offsets and lengths in sixteenths within one beat: {0, 3} with {3, 1} is a dotted eighth and
    // a sixteenth. The draw below picks among exactly eight cells, so its bound must grow with the
    // table, and cell 0 must stay the whole beat that closes the phrase.
    static const Cell cells[] = {{1, {0}, {4}}, {2, {0, 2}, {2, 2}},       {2, {0, 3}, {3, 1}},
                                 {1, {0}, {2}}, {3, {0, 1, 2}, {1, 1, 2}}, {2, {0, 2}, {2, 2}},
                                 {1, {2}, {2}}, {2, {0, 2}, {1, 2}}};
    int rhythm[8];
    for (int& c : rhythm) c = r.below(8);
    rhythm[7] = 0;             // the phrase ends on a whole beat
    int deg = 7 + r.below(5);  // scale degree from the tonic, an octave above the pad
    for (int b = 0; b < bars; ++b) {
      const int bar = first_bar + b;
      const int chord = st_.prog[letter - 'A'][b % 4];
      const bool last = b == bars - 1;
      for (int beat = 0; beat < 4; ++beat) {
        // Odd bars use the second half of the rhythm: bar 3, beat 2 reads rhythm[6].
        const Cell& c = cells[rhythm[(b % 2) * 4 + beat]];
        for (int i = 0; i < c.n; ++i) {
          // The last bar's fourth beat stays empty, because the cadence on its third beat is eight
          // sixteenths long and sounds through it.
          if (last && beat == 3) break;
          const int at16 = beat * 4 + c.at[i];
          if (c.at[i] == 0) {  // on the beat: the nearest chord tone, now and then a leap
            // A strictly nearer chord tone wins for certain, and one equally near replaces the
            // earlier find one time in three. With chord 0 and deg 8, degree 7 is found first and
            // degree 9 may take its place.
            int best = deg, dist = 99;
            for (int t = -9; t <= 9; ++t) {
              // The double modulo keeps rel between 0 and 6 when the candidate lies below the
              // chord: a difference of -3 becomes 4, the fifth.
              const int cand = deg + t, rel = ((cand - chord) % 7 + 7) % 7;
              if ((rel == 0 || rel == 2 || rel == 4) && std::abs(t) + (r.below(3) == 0 ? 0 : 1) < dist) {
                dist = std::abs(t) + 1;
                best = cand;
              }
            }
            deg = best + (r.chance(20) ? (r.chance(50) ? 2 : -2) : 0);
          } else {
            // Notes off the beat step to a neighbouring degree, whether or not it belongs to the
            // chord.
            deg += r.chance(50) ? 1 : -1;
          }
          // Keeps the wandering line within about an octave and a half, since nothing else pulls
          // it back.
          deg = std::clamp(deg, 5, 16);
          int len = c.len[i];
          if (last && beat == 2) {  // the cadence: the chord's root, held
            deg = chord + 7;
            len = 8;
          }
          // Too high a note drops by whole octaves, which keeps it in the scale. With doubling the
          // limit is 84 rather than 96, leaving room for the copy: 86 becomes 74, and its double
          // sounds at 86.
          int midi = scale_note(st_, deg, st_.root);
          while (midi > kTopNote - (a.lead_octave ? 12 : 0)) midi -= 12;
          // Gives 97 to 104 on a beat and 85 to 92 between beats; the octave copy plays at two
          // thirds of that.
          const int vel = 92 + (at16 % 4 == 0 ? 12 : 0) - r.below(8);
          s.events.push_back({bar, at16, len, midi, v_lead, vel});
          if (a.lead_octave) s.events.push_back({bar, at16, len, midi + 12, v_lead, vel * 2 / 3});
        }
      }
    }
  }

  void add_section(Score& s, const std::string& label, char letter, int occ, int bars) {
    const bool intro = label == "intro";
    const Arrangement a = arrange(letter, occ, intro);
    // Read before s.bars moves on, since it is the bar at which this section's events start.
    const int first = s.bars;
    s.bars += bars;
    for (int b = 0; b < bars; ++b) s.section_of_bar.push_back(label);
    if (a.lead) melody(s, letter, first, bars, a);
    // Unlike the tune's seed, this one includes position and occurrence, so a section that returns
    // gets fresh drum variations under the same melody.
    Rng r(st_.seed * 7919u + unsigned(first) * 131u + unsigned(occ));
    // Carried across the whole section, so each counter note is chosen near the previous one.
    int counter_deg = 4;
    for (int b = 0; b < bars; ++b) {
      const int bar = first + b;
      const int chord = st_.prog[letter - 'A'][b % 4];
      auto add = [&](int at16, int len16, int midi, int voice, int vel) {
        s.events.push_back({bar, at16, len16, std::min(midi, kTopNote), voice, std::clamp(vel, 1, 127)});
      };
      // Pad: the chord held, a seventh added on the last bar of each four.
      if (a.pad) {
        for (int t : {0, 2, 4}) add(0, 16, scale_note(st_, chord + t, st_.root - 5 + 5), v_pad, intro ? 80 : 64);
        if (b % 4 == 3) add(8, 8, scale_note(st_, chord + 6, st_.root), v_pad, 56);
      }
      // Bass by how the drums play.
      const int root = scale_note(st_, chord, st_.root - 24), fifth = scale_note(st_, chord + 4, st_.root - 24);
      // Follows the arrangement's drum level, not the style's, so the bass thins out along with
      // the drums in the intro and in C.
      switch (a.drums) {
        case 0:
          add(0, 8, root, v_bass, 96);
          add(8, 8, b % 2 ? fifth : root, v_bass, 84);
          break;
        case 1:
          add(0, 6, root, v_bass, 100);
          add(6, 2, root, v_bass, 80);
          add(8, 6, fifth, v_bass, 90);
          add(14, 2, root + 12, v_bass, 76);
          break;
        case 2:
          for (int e = 0; e < 8; ++e)
            add(e * 2, 2, e == 7 ? fifth : (e == 3 ? root + 12 : root), v_bass, e % 2 ? 80 : 100);
          break;
        default:
          for (int e = 0; e < 8; ++e) add(e * 2, 2, e % 2 ? root + 12 : root, v_bass, e % 2 ? 84 : 104);
          break;
      }
      // Arpeggio: the chord's tones in sixteenths, up then down.
      if (a.arp) {
        // Eight steps, played twice a bar, reaching the tenth above the chord's root; the first
        // note of each beat is accented.
        static const int shape[8] = {0, 2, 4, 7, 9, 7, 4, 2};
        for (int i = 0; i < 16; ++i)
          add(i, 1, scale_note(st_, chord + shape[i % 8], st_.root + 12), v_arp, i % 4 ? 70 : 90);
      }
      // Counter-line: half notes on the chord's third or fifth, moving little.
      if (a.counter) {
        for (int h = 0; h < 2; ++h) {
          int best = counter_deg, dist = 99;
          // Seven neighbouring degrees hold each scale step once, so a third or fifth is found
          // every time, and on a tie the lower one stays. From degree 4 over chord 3 the pick is
          // degree 5, that chord's third.
          for (int t = -3; t <= 3; ++t) {
            const int rel = ((counter_deg + t - chord) % 7 + 7) % 7;
            if ((rel == 2 || rel == 4) && std::abs(t) < dist) dist = std::abs(t), best = counter_deg + t;
          }
          counter_deg = std::clamp(best, 1, 9);
          add(h * 8, 8, scale_note(st_, counter_deg, st_.root + 0), v_counter, 76);
        }
      }
      // Comes last, and is the only user of r, so its draws cannot disturb the pitched parts.
      drums(s, bar, b, bars, a, intro, letter, r);
    }
  }

  void drums(Score& s, int bar, int b, int bars, const Arrangement& a, bool intro, char letter, Rng& r) {
    // The length of 1 is nominal: play_drum sets how long each drum rings.
    auto hit = [&](int voice, int at16, int vel, int midi = 36) {
      s.events.push_back({bar, at16, 1, midi, voice, std::clamp(vel, 1, 127)});
    };
    // True in the last bar of a section, where the fill leads into what follows; the intro passes
    // without one.
    const bool fill = b == bars - 1 && !intro;
    // The crash marks a new section, and only where the drums are at least steady.
    if (b == 0 && !intro && a.drums >= 2) hit(v_crash, 0, 80, 49);
    switch (a.drums) {
      case 0:
        hit(v_kick, 0, 70);
        // On steps 2, 6, 10 and 14, halfway between the beats.
        for (int q = 0; q < 4; ++q) hit(v_hat, q * 4 + 2, 40 + r.below(10));
        break;
      case 1:
        hit(v_kick, 0, 96);
        hit(v_kick, 8, 84);
        if (!intro) hit(v_snare, 12, 64);
        for (int e = 0; e < 8; ++e) hit(v_hat, e * 2, (e % 2 ? 44 : 60) + r.below(10));
        break;
      case 2:
        hit(v_kick, 0, 104);
        hit(v_kick, 8, 96);
        // The draws share one sequence, so adding or removing one here changes the later
        // variations of the whole section.
        if (r.chance(40)) hit(v_kick, 10, 76);
        hit(v_snare, 4, 96);
        hit(v_snare, 12, 100);
        for (int e = 0; e < 8; ++e)
          hit(e == 7 && r.chance(50) ? v_ohat : v_hat, e * 2, (e % 2 ? 50 : 68) + r.below(10));
        break;
      default:
        for (int q = 0; q < 4; ++q) hit(v_kick, q * 4, q % 2 ? 96 : 110);
        hit(v_snare, 4, 104);
        hit(v_snare, 12, 108);
        for (int x = 0; x < 16; ++x) hit(v_hat, x, (x % 4 == 2 ? 70 : 46) + r.below(12));
        if (letter != 'C' && r.chance(30)) hit(v_ohat, 14, 60);
        break;
    }
    // A ghost note or two where the bar leaves room, so no two bars are the
    // same take.
    if (a.drums >= 1)
      for (int g = r.below(3); g > 0; --g) hit(v_snare, 1 + 2 * r.below(7), 22 + r.below(12));
    // The last four sixteenths, rising in velocity from 94 to 100. The toms fall from 45 towards
    // 36 or a little lower, and since play_drum pans a tom by its midi number, the fill also
    // crosses from one side to the other.
    if (fill && a.drums >= 1) {
      for (int x = 12; x < 16; ++x)
        hit(r.chance(60) ? v_tom : v_snare, x, 70 + x * 2, 45 - (x - 12) * 3 - r.below(2) * 2);
    }
  }

  // Must refer to the entry in kStyles itself: arrange() recognises the endless track by address,
  // and a copy would not match.
  const Style& st_;
  int layer_;
};

// ------------------------------------------------------------ playing

float hz(float midi) { return 440.0f * std::pow(2.0f, (midi - 69) / 12.0f); }

// The settings play_tone uses for a pitched voice. instrument() fills them by position, so a new
// or moved field means changing each of its rows.
struct Instrument {
  Envelope env;
  // cutoff_env is the extra filter opening in Hz at the start of a note, delay and reverb are send
  // levels, and vibrato is a fraction of the pitch, 0.004 being 0.4 % either way.
  float cutoff, cutoff_env, q, gain, pan, delay, reverb, vibrato;
};

// Only the lead and the arpeggio follow the style's brightness: at 1.2 the lead's filter settles
// towards 3000 Hz.
Instrument instrument(const Style& st, int voice) {
  switch (voice) {
    case v_lead:
      return {{0.008f, 0.25f, 0.6f, 0.12f}, 2500 * st.bright, 1500, 0.8f, 0.20f, -0.1f, 0.3f, 0.25f, 0.004f};
    case v_counter:
      return {{0.03f, 0.3f, 0.7f, 0.2f}, 1800, 300, 0.7f, 0.12f, 0.45f, 0.1f, 0.3f, 0.002f};
    case v_arp:
      return {{0.003f, 0.12f, 0.2f, 0.05f}, 3000 * st.bright, 2000, 1.0f, 0.08f, 0.0f, 0.35f, 0.2f, 0};
    case v_pad:
      return {{0.25f, 0.5f, 0.8f, 0.4f}, 1200, 0, 0.7f, 0.06f, 0.0f, 0.05f, 0.5f, 0};
    // Serves the bass; render_score sends the drums to play_drum instead.
    default:
      return {{0.004f, 0.15f, 0.7f, 0.04f}, 500, 900, 0.9f, 0.30f, 0.0f, 0.0f, 0.05f, 0};
  }
}

Wave wave_of(const Style& st, int voice) {
  switch (voice) {
    case v_lead:
      return st.lead;
    case v_counter:
      return st.counter;
    case v_arp:
      return st.arp;
    case v_pad:
      return st.pad;
    default:
      return st.bass;
  }
}

// Where all voices are summed before the effects. Sizes are in frames, so the stereo buffers hold
// two floats for each and the reverb send one.
struct Bus {
  size_t n;
  bool wrap;
  std::vector<float> dry, delay, reverb;  // dry stereo, sends mono (delay stereo)
  Bus(size_t frames, bool loops) : n(frames), wrap(loops), dry(frames * 2), delay(frames * 2), reverb(frames) {}
  // Maps a frame to its place in the buffers. With n = 1000, frame 1010 lands on 10 in a loop and
  // is refused in a stinger, which tells the voice to stop.
  bool index(size_t at, size_t& k) const {
    if (at < n) return k = at, true;
    if (!wrap) return false;
    k = at % n;  // a tail past the loop's end rings on over its start
    return true;
  }
};

struct Noise {
  uint32_t s;
  float next() {
    // The upper 24 bits divided by 2^23 give 0 up to just under 2, so the result runs from -1 to
    // just under 1. The lowest bits of such a generator repeat quickly and are dropped.
    s = s * 1664525u + 1013904223u;
    return float(s >> 8) / float(1 << 23) - 1.0f;
  }
};

// Adds one pitched note to the bus: oscillator, then filter, envelope and pan, with copies sent to
// delay and reverb. start is in frames; index counts the pitched notes played so far.
void play_tone(Bus& bus, WaveTables& tables, const Style& st, const ScoreEvent& e, size_t start, double sixteenth,
               int index) {
  const Instrument in = instrument(st, e.voice);
  const float f = hz(float(e.midi)), held = float(e.len16 * sixteenth / kSynthRate);
  const float vel = e.velocity / 127.0f, gain = in.gain * vel;
  // The table is chosen for a pitch raised by twice the vibrato depth, beyond the highest point
  // the vibrato reaches: for a lead at 440 Hz that is 443.52 Hz.
  const auto& table = tables.table(wave_of(st, e.voice), f * (1 + 2 * in.vibrato));
  // The pad is two voices a few cents apart, one each side; others one voice.
  const bool pair = e.voice == v_pad;
  Oscillator a{&table}, b{&table};
  float pan = in.pan;
  // index counts all pitched notes, so the sides alternate strictly only while no other voice
  // comes between two arpeggio notes.
  if (e.voice == v_arp) pan = index % 2 ? 0.5f : -0.5f;
  if (e.voice == v_pad) pan = float((e.midi % 3) - 1) * 0.5f;
  float gl, gr;
  pan_gains(pan, gl, gr);
  LowPass2 fa, fb;
  // The envelope sets the length, not the next note, so notes may overlap and are summed on the
  // bus.
  const size_t frames = size_t(in.env.length(held) * kSynthRate);
  // The slow controls (envelope, filter, vibrato) are worked out every 16
  // frames, the envelope drawn as a straight line in between: no step, and a
  // fraction of the cost of doing it per frame.
  constexpr size_t kBlock = 16;
  // Starting at zero makes the first block ramp up from silence; each block then begins where the
  // one before ended.
  float env0 = 0;
  for (size_t b0 = 0; b0 < frames; b0 += kBlock) {
    const float t0 = float(b0) / kSynthRate, t1 = float(b0 + kBlock) / kSynthRate;
    const float env1 = in.env.at(t1, held);
    // Sets in after 0.15 s, so short notes stay steady, and swings 5.2 times a second.
    const float vib = in.vibrato > 0 && t0 > 0.15f ? 1 + in.vibrato * std::sin(2 * 3.14159265f * 5.2f * t0) : 1;
    // Opens bright and settles: a lead with a cutoff of 3000 Hz starts at 4500 Hz and is near 3450
    // Hz after a tenth of a second.
    const float g = LowPass2::coefficient(in.cutoff + in.cutoff_env * std::exp(-t0 * 12));
    const size_t n = std::min(kBlock, frames - b0);
    for (size_t j = 0; j < n; ++j) {
      const size_t i = b0 + j;
      const float env = env0 + (env1 - env0) * (float(j) / kBlock);
      float l, r;
      if (pair) {
        const float x = fa.step_with(a.next(f * 1.0035f / kSynthRate), g, in.q),
                    y = fb.step_with(b.next(f * 0.9965f / kSynthRate), g, in.q);
        // Half of each pad voice stays on its own side whatever the pan, so the pair keeps its
        // width.
        l = x * env * gain * (0.5f + 0.5f * gl);
        r = y * env * gain * (0.5f + 0.5f * gr);
      } else {
        const float x = fa.step_with(a.next(f * vib / kSynthRate), g, in.q) * env * gain;
        l = x * gl;
        r = x * gr;
      }
      size_t k;
      // Only reached past the end of a stinger. Frames only go up from here, so nothing later in
      // the note would fit either.
      if (!bus.index(start + i, k)) return;
      bus.dry[2 * k] += l;
      bus.dry[2 * k + 1] += r;
      bus.delay[2 * k] += l * in.delay;
      bus.delay[2 * k + 1] += r * in.delay;
      bus.reverb[k] += (l + r) * in.reverb * st.space * 2;
    }
    env0 = env1;
  }
}

// Synthesises a drum hit from a sine, filtered noise or both. It feeds the dry bus and the reverb
// but not the delay.
void play_drum(Bus& bus, const Style& st, const ScoreEvent& e, size_t start) {
  // Seeded from the hit's place, voice and style: hits differ from one another, yet the same score
  // gives the same noise on each run.
  Noise n{uint32_t(e.bar * 7919 + e.at16 * 131 + e.voice * 17 + st.seed)};
  const float vel = e.velocity / 127.0f;
  float seconds = 0.3f, pan = 0, rev = 0.1f;
  switch (e.voice) {
    case v_kick:
      seconds = 0.35f;
      break;
    case v_snare:
      seconds = 0.25f, pan = 0.05f, rev = 0.25f;
      break;
    case v_hat:
      seconds = 0.07f, pan = 0.3f;
      break;
    case v_ohat:
      seconds = 0.32f, pan = 0.3f;
      break;
    case v_crash:
      seconds = 1.6f, pan = -0.3f, rev = 0.3f;
      break;
    case v_tom:
      seconds = 0.3f, pan = float(e.midi - 40) / 10.0f, rev = 0.2f;
      break;
  }
  float gl, gr;
  pan_gains(pan, gl, gr);
  LowPass2 lp;
  double ph = 0;
  const size_t frames = size_t(seconds * kSynthRate);
  const float tom_hz = hz(float(e.midi));
  for (size_t i = 0; i < frames; ++i) {
    const float t = float(i) / kSynthRate;
    // A ramp of 1 ms at the start and one of 10 ms at the end; without them a sound beginning or
    // stopping mid-wave would click.
    const float attack = 0.5f - 0.5f * std::cos(3.14159265f * std::min(1.0f, t / 0.001f));
    const float end = std::min(1.0f, (seconds - t) / 0.01f);
    float v = 0;
    switch (e.voice) {
      case v_kick:
        // The pitch falls from 158 Hz towards 48, reaching about 51 after 0.1 s. Phase is summed
        // frame by frame, since multiplying time by a changing frequency would bend the wave.
        ph += (48 + 110 * std::exp(-t * 35)) / kSynthRate;
        v = 0.6f * float(std::sin(6.283185307 * ph)) * std::exp(-t * 9);
        break;
      case v_snare: {
        ph += 185.0 / kSynthRate;
        // Taking the low-passed noise away from the noise itself leaves the high part; the hats
        // and the crash use the same step with higher cutoffs.
        const float w = n.next(), hp = w - lp.step(w, 900, 0.7f);
        v = 0.15f * float(std::sin(6.283185307 * ph)) * std::exp(-t * 25) + 0.22f * hp * std::exp(-t * 18);
        break;
      }
      case v_hat:
      case v_ohat: {
        const float w = n.next(), hp = w - lp.step(w, 6500, 0.7f);
        // The closed hat falls to about a third in 17 ms, the open one in 91 ms.
        v = 0.09f * hp * std::exp(-t * (e.voice == v_hat ? 60 : 11));
        break;
      }
      case v_crash: {
        const float w = n.next(), hp = w - lp.step(w, 4000, 0.7f);
        v = 0.09f * hp * std::exp(-t * 2.6f);
        break;
      }
      case v_tom:
        // Starts at one and a half times the note and sinks to it: midi 45 goes from 165 Hz to
        // 110.
        ph += tom_hz * (1 + 0.5f * std::exp(-t * 20)) / kSynthRate;
        v = 0.35f * float(std::sin(6.283185307 * ph)) * std::exp(-t * 11);
        break;
    }
    v *= vel * attack * end;
    size_t k;
    if (!bus.index(start + i, k)) break;
    bus.dry[2 * k] += v * gl;
    bus.dry[2 * k + 1] += v * gr;
    bus.reverb[k] += v * rev * st.space * 2;
  }
}

// The style index is not checked, so a MusicDef should come from music_catalogue().
const Style& style_of(const MusicDef& d) { return kStyles[d.style]; }

}  // namespace

// One track per style in table order, except the endless style, which becomes one per layer. Each
// entry keeps its style index and layer, which is all compose() needs besides the role.
std::vector<MusicDef> music_catalogue() {
  std::vector<MusicDef> v;
  for (int i = 0; i < int(std::size(kStyles)); ++i) {
    const Style& st = kStyles[i];
    if (i == kEndlessStyle) {
      for (int l = 0; l < kEndlessLayers; ++l)
        v.push_back({std::string(st.name) + std::to_string(l + 1), MusicDef::endless_layer, i, l});
    } else {
      v.push_back({st.name, st.stinger ? MusicDef::stinger : MusicDef::loop, i, 0});
    }
  }
  return v;
}

Score compose(const MusicDef& def) {
  Composer c(style_of(def), def.layer);
  Score s = def.role == MusicDef::stinger ? c.stinger() : c.loop();
  // Stable, so notes on the same step keep their order. render_score numbers the pitched notes in
  // this order, and the arpeggio takes its side from that number.
  std::stable_sort(s.events.begin(), s.events.end(), [](const ScoreEvent& a, const ScoreEvent& b) {
    return std::tie(a.bar, a.at16) < std::tie(b.bar, b.at16);
  });
  return s;
}

// Plays the events onto the bus, then mixes in the echo and the room, and gives interleaved
// stereo. Level is left alone here: make_track sets the loudness afterwards.
std::vector<float> render_score(const MusicDef& def, const Score& score) {
  const Style& st = style_of(def);
  // Rounded once to whole frames, with each bar starting at a multiple of it. Notes therefore
  // cannot drift against the loop's length, and music.json reports the same figure as bar_frames.
  const size_t bar_n = size_t(std::lround(score.bar_seconds() * kSynthRate));
  const double sixteenth = bar_n / 16.0;
  // A loop is exactly its bars, as its tails wrap round; a stinger gets 1.6 s more for them to
  // ring out.
  const size_t body = bar_n * score.bars, frames = score.loops ? body : body + size_t(1.6 * kSynthRate);
  Bus bus(frames, score.loops);
  WaveTables tables;
  int index = 0;
  for (const ScoreEvent& e : score.events) {
    // Steps are rounded from the start of the bar, not added up: with 88200 frames a bar, step 3
    // falls at 16537.5 and starts on frame 16538.
    const size_t start = e.bar * bar_n + size_t(std::lround(e.at16 * sixteenth));
    if (e.voice >= v_kick)
      play_drum(bus, st, e, start);
    else
      play_tone(bus, tables, st, e, start, sixteenth, index++);
  }
  // The space: a ping-pong delay a dotted eighth long and the room. A loop is
  // run through them twice and the second pass kept, so the echoes of its end
  // are already sounding at its start.
  PingPong echo(size_t(bar_n * 3 / 16), 0.32f, 0.35f);
  Reverb room;
  std::vector<float> out(frames * 2);
  const int passes = score.loops ? 2 : 1;
  for (int p = 0; p < passes; ++p)
    for (size_t i = 0; i < frames; ++i) {
      float dl, dr, rl, rr;
      echo.process(bus.delay[2 * i], bus.delay[2 * i + 1], dl, dr);
      room.process(bus.reverb[i], rl, rr);
      // The first pass of a loop only fills the effects' memory, and its output is thrown away.
      if (p + 1 == passes) {
        out[2 * i] = bus.dry[2 * i] + 0.45f * dl + 0.6f * rl;
        out[2 * i + 1] = bus.dry[2 * i + 1] + 0.45f * dr + 0.6f * rr;
      }
    }
  if (!score.loops) {  // a stinger ends in silence, not mid-tail
    const size_t fade = size_t(0.3 * kSynthRate);
    // Runs backwards from the last frame, which gets gain 0, to nearly full level 0.3 s earlier.
    for (size_t i = 0; i < fade && i < frames; ++i) {
      const float g = float(i) / fade;
      out[2 * (frames - 1 - i)] *= g;
      out[2 * (frames - 1 - i) + 1] *= g;
    }
  }
  return out;
}

// Composes every track without rendering it and keeps, for each waveform, the highest note it
// plays. Drums are passed over, since they use no wavetable.
std::vector<VoiceUse> oscillators_in_use() {
  std::vector<VoiceUse> uses;
  for (const MusicDef& d : music_catalogue()) {
    const Score s = compose(d);
    const Style& st = style_of(d);
    for (const ScoreEvent& e : s.events) {
      if (e.voice >= v_kick) continue;
      const Wave w = wave_of(st, e.voice);
      auto it = std::find_if(uses.begin(), uses.end(), [&](const VoiceUse& u) { return u.wave == w; });
      if (it == uses.end())
        uses.push_back({w, e.midi});
      else
        it->highest_midi = std::max(it->highest_midi, e.midi);
    }
  }
  return uses;
}

namespace {

// Its value names files that outlive the run, so it has to be the same on each run, which
// std::hash does not promise. Reading bytes as unsigned char keeps those above 127 from being
// sign-extended.
uint64_t fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// What a worker hands back for one track. An empty error means success, and a negative seconds
// means the length still has to be read from the file.
struct Made {
  std::string file, error;
  double seconds = 0;
  bool cached = false;
  size_t bytes = 0;
};

// Takes the track from the cache if it can, and otherwise renders it, sets its loudness, writes it
// and stores a copy. The score is composed either way, as a loop's length comes from it.
Made make_track(const MusicDef& d, const std::filesystem::path& dir, const std::filesystem::path& cache) {
  namespace fs = std::filesystem;
  Made m;
  m.file = d.name + ".ogg";
  const Score score = compose(d);
  // The same rounding as in render_score, so the length is exact even when the audio comes from
  // the cache.
  m.seconds = score.loops ? double(size_t(std::lround(score.bar_seconds() * kSynthRate)) * score.bars) / kSynthRate : 0;
  char key[32];
  // A change in the synth hash, name or quality gives another file name, so an outdated track is
  // simply not found.
  std::snprintf(
      key, sizeof key, "%016llx",
      (unsigned long long)fnv(std::string(HOOKPOP_SYNTH_HASH) + "|" + d.name + "|" + std::to_string(kMusicQuality)));
  const fs::path target = dir / m.file, kept = cache.empty() ? fs::path() : cache / (d.name + "-" + key + ".ogg");
  std::error_code ec;
  // The error_code forms matter on a worker thread, where an escaping exception would end the
  // program. A copy that fails falls through to rendering.
  if (!kept.empty() && fs::exists(kept, ec)) {
    fs::copy_file(kept, target, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
      m.cached = true;
      m.bytes = fs::file_size(target, ec);
      if (!score.loops) m.seconds = -1;
      return m;
    }
  }
  std::vector<float> pcm = render_score(d, score);
  set_loudness(pcm, 2, kSynthRate, d.role == MusicDef::stinger ? kStingerLufs : kMusicLufs, score.loops);
  if (!write_ogg(target.string(), pcm, 2, kSynthRate, kMusicQuality)) {
    m.error = "cannot write music " + target.string();
    return m;
  }
  if (!score.loops) m.seconds = double(pcm.size() / 2) / kSynthRate;
  m.bytes = fs::file_size(target, ec);
  if (!kept.empty()) {
    // Storing is best effort: errors stay in ec and the finished track still counts as made. The
    // dash in the prefix below keeps music_world1 from removing the files of music_world10.
    fs::create_directories(cache, ec);
    // Older versions of this track are of no further use.
    for (auto& f : fs::directory_iterator(cache, ec))
      if (f.path().filename().string().rfind(d.name + "-", 0) == 0) fs::remove(f.path(), ec);
    // Under another name first: a second generator running at once (another
    // build folder shares the cache) never copies a half-written track.
    const fs::path part = kept.string() + ".part" + std::to_string(getpid()) + "-" +
                          std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
    fs::copy_file(target, part, fs::copy_options::overwrite_existing, ec);
    // Both names are in the same folder, so the finished file takes its place in one step.
    if (!ec) fs::rename(part, kept, ec);
  }
  return m;
}

}  // namespace

// Makes all tracks on worker threads, then writes music.json in catalogue order. On a failed track
// it returns false before writing the list, and stats is filled only on success.
bool write_music(const std::filesystem::path& root, const std::filesystem::path& cache_dir, std::string& error,
                 MusicStats* stats) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(root / "music", ec);
  if (ec) {
    error = "cannot create " + (root / "music").string() + ": " + ec.message();
    return false;
  }
  const auto defs = music_catalogue();
  // Sized before the threads start. Each index is handed to one worker, so the slots need no lock,
  // and they are read only after the joins.
  std::vector<Made> made(defs.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < defs.size();) made[i] = make_track(defs[i], root / "music", cache_dir);
  };
  // hardware_concurrency may report 0 when the count is unknown, and the lower bound still gives
  // one worker.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();

  std::ostringstream list;
  list << "{\n";
  MusicStats st;
  for (size_t i = 0; i < defs.size(); ++i) {
    const Made& m = made[i];
    if (!m.error.empty()) {
      error = m.error;
      return false;
    }
    // Composing again is cheap beside rendering and yields the same score, here for the tempo and
    // bar count.
    const Score s = compose(defs[i]);
    double seconds = m.seconds;
    if (seconds < 0) {  // a cached stinger: its length is in the file
      std::vector<float> pcm;
      int ch = 2, rate = kSynthRate;
      read_ogg((root / "music" / m.file).string(), pcm, ch, rate);
      // pcm holds both channels, so it is divided by the channel count, kept at 1 or more against
      // division by zero.
      seconds = double(pcm.size() / std::max(ch, 1)) / rate;
    }
    const char* role = defs[i].role == MusicDef::stinger         ? "stinger"
                       : defs[i].role == MusicDef::endless_layer ? "layer"
                                                                 : "loop";
    char line[512];
    std::snprintf(
        line, sizeof line,
        "  \"%s\": {\"file\": \"music/%s\", \"role\": \"%s\", \"seconds\": %.4f, \"bpm\": %.2f, \"bars\": %d, "
        "\"bar_frames\": %ld}",
        defs[i].name.c_str(), m.file.c_str(), role, seconds, double(s.bpm), s.bars,
        std::lround(s.bar_seconds() * kSynthRate));
    list << line << (i + 1 < defs.size() ? ",\n" : "\n");
    st.made += !m.cached;
    st.cached += m.cached;
    st.bytes += m.bytes;
  }
  list << "}\n";
  std::ofstream(root / "music.json") << list.str();
  // Loops of an older set (the first generator wrote WAV files) go.
  for (auto& f : fs::directory_iterator(root / "music", ec))
    if (f.path().extension() == ".wav") fs::remove(f.path(), ec);
  if (stats) *stats = st;
  return true;
}

}  // namespace assetgen
