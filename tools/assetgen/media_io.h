// Minimal PNG (RGBA8, via libpng) and WAV (16-bit PCM mono) readers and writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba, int compression = 3);
// Decodes any PNG into RGBA8. Returns false on failure.
bool read_png(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgba);

struct Wav {
  int rate = 44100;
  int channels = 1;
  int bits = 16;
  std::vector<int16_t> samples;
};
bool write_wav(const std::string& path, const std::vector<int16_t>& samples, int rate);
bool read_wav(const std::string& path, Wav& out);

}  // namespace assetgen
