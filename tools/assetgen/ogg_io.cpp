/*
 * Encodes interleaved float samples into an Ogg Vorbis file and decodes such a file back into the
 * same layout. Writing is a chain run in a fixed order: planar buffer, analysis block, packet, Ogg
 * page, file, with the three header packets sent ahead of the audio. Reading pulls decoded runs
 * until the decoder returns zero. The two functions share no state.
 */
#include "ogg_io.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstdlib>

namespace assetgen {

bool write_ogg(const std::string& path, const std::vector<float>& frames, int channels, int rate, float quality) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
    vorbis_info_clear(&vi);
    std::fclose(f);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "ENCODER", "hookpop-assetgen");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x686f6f6b);  // a fixed serial: the same input makes the same file
  bool ok = true;
  auto put = [&](const ogg_page& pg) {
    ok = ok && std::fwrite(pg.header, 1, pg.header_len, f) == size_t(pg.header_len) &&
         std::fwrite(pg.body, 1, pg.body_len, f) == size_t(pg.body_len);
  };
  {
    ogg_packet h, hc, hcode;
    vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
    ogg_stream_packetin(&os, &h);
    ogg_stream_packetin(&os, &hc);
    ogg_stream_packetin(&os, &hcode);
    // Flushing here closes the header pages, so audio starts on a fresh page as the Vorbis mapping
    // demands.
    ogg_page pg;
    while (ogg_stream_flush(&os, &pg)) put(pg);
  }
  const size_t total = frames.size() / channels, chunk = 4096;
  for (size_t at = 0;; at += chunk) {
    // For 10000 frames the passes take 4096, 4096 and 1808, then one more pass with n = 0 reports
    // the end and drains the last blocks.
    const size_t n = at < total ? std::min(chunk, total - at) : 0;
    if (n > 0) {
      float** buf = vorbis_analysis_buffer(&vd, int(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) buf[c][i] = frames[(at + i) * channels + c];
    }
    vorbis_analysis_wrote(&vd, int(n));  // 0 marks the end
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        ogg_page pg;
        while (ogg_stream_pageout(&os, &pg)) put(pg);
      }
    }
    if (n == 0) break;
  }
  ogg_page pg;
  while (ogg_stream_flush(&os, &pg)) put(pg);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  // fclose comes first so the file is closed even after a failed write; its result also catches
  // data that could not be flushed.
  return std::fclose(f) == 0 && ok;
}

bool read_ogg(const std::string& path, std::vector<float>& frames, int& channels, int& rate) {
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return false;
  vorbis_info* vi = ov_info(&vf, -1);
  channels = vi->channels;
  rate = int(vi->rate);
  frames.clear();
  for (;;) {
    float** pcm;
    int section;
    long n = ov_read_float(&vf, &pcm, 4096, &section);
    // A gap in the stream is negative too, so it counts as failure; frames then holds what was
    // decoded before it.
    if (n < 0) {
      ov_clear(&vf);
      return false;
    }
    if (n == 0) break;
    for (long i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) frames.push_back(pcm[c][i]);
  }
  ov_clear(&vf);
  return true;
}

}  // namespace assetgen
