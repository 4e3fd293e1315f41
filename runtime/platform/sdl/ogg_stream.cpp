/*
 * Decodes Ogg Vorbis files into interleaved stereo floats. open_ogg_stream hands out a stream only
 * after its format has been checked, and the caller then pulls frames with read; decode_ogg drains
 * such a stream into one vector.
 */
#include "ogg_stream.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>

namespace hp {

namespace {

class OggStream : public MusicStream {
 public:
  ~OggStream() override {
    if (open_) ov_clear(&vf_);
  }
  bool open(const std::string& path, int rate, std::string& error) {
    if (ov_fopen(path.c_str(), &vf_) != 0) {
      error = path + " is not a readable Ogg Vorbis file";
      return false;
    }
    // Set before the format check, so that the destructor also frees a file refused below.
    open_ = true;
    const vorbis_info* vi = ov_info(&vf_, -1);
    if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate != rate) {
      error = path + ": wants mono or stereo at " + std::to_string(rate) + " Hz";
      return false;
    }
    channels_ = vi->channels;
    return true;
  }
  size_t read(float* out, size_t frames) override {
    size_t got = 0;
    while (got < frames) {
      float** pcm = nullptr;
      int section = 0;
      // One call may give fewer frames than asked, hence the loop; a short count from read means
      // the end or an error.
      const long n = ov_read_float(&vf_, &pcm, int(std::min<size_t>(frames - got, 4096)), &section);
      if (n == OV_HOLE) continue;  // a damaged page: skip on
      if (n <= 0) break;
      for (long i = 0; i < n; ++i) {
        out[2 * (got + i)] = pcm[0][i];
        // For mono channels_ - 1 is 0, so both sides get the one channel.
        out[2 * (got + i) + 1] = pcm[channels_ - 1][i];
      }
      got += size_t(n);
    }
    return got;
  }
  bool rewind() override { return ov_pcm_seek(&vf_, 0) == 0; }

 private:
  OggVorbis_File vf_{};
  bool open_ = false;
  int channels_ = 2;
};

}  // namespace

std::unique_ptr<MusicStream> open_ogg_stream(const std::string& path, int rate, std::string& error) {
  auto s = std::make_unique<OggStream>();
  if (!s->open(path, rate, error)) return nullptr;
  return s;
}

bool decode_ogg(const std::string& path, int rate, std::vector<float>& frames, std::string& error) {
  auto s = open_ogg_stream(path, rate, error);
  if (!s) return false;
  frames.clear();
  std::vector<float> block(2 * 4096);
  // n counts frames, and each is two floats.
  for (size_t n; (n = s->read(block.data(), 4096)) > 0;)
    frames.insert(frames.end(), block.begin(), block.begin() + 2 * n);
  return true;
}

}  // namespace hp
