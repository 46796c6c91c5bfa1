// MP3 and OGG Vorbis files made from test samples with the real encoders.
#include <lame/lame.h>
#include <vorbis/vorbisenc.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/sound_files.h"

namespace quen::test {

std::string Mp3Bytes(const Pcm& p, int kbps) {
  lame_global_flags* gf = lame_init();
  if (!gf) throw std::runtime_error("lame_init failed");
  lame_set_num_channels(gf, p.channels);
  lame_set_in_samplerate(gf, p.rate);
  lame_set_brate(gf, kbps);
  lame_set_mode(gf, p.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_quality(gf, 5);
  if (lame_init_params(gf) < 0) {
    lame_close(gf);
    throw std::runtime_error("lame_init_params failed");
  }
  const int frames = static_cast<int>(p.frames());
  std::vector<unsigned char> out(static_cast<size_t>(1.25 * frames + 7200 + 16384));
  std::vector<short> pcm(p.samples.begin(), p.samples.end());
  int n = p.channels == 1
              ? lame_encode_buffer(gf, pcm.data(), pcm.data(), frames, out.data(), static_cast<int>(out.size()))
              : lame_encode_buffer_interleaved(gf, pcm.data(), frames, out.data(), static_cast<int>(out.size()));
  if (n < 0) {
    lame_close(gf);
    throw std::runtime_error("lame_encode_buffer failed");
  }
  int m = lame_encode_flush(gf, out.data() + n, static_cast<int>(out.size()) - n);
  lame_close(gf);
  if (m < 0) throw std::runtime_error("lame_encode_flush failed");
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n + m));
}

std::string OggBytes(const Pcm& p, float quality) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, p.channels, p.rate, quality) != 0) {
    vorbis_info_clear(&vi);
    throw std::runtime_error("vorbis_encode_init_vbr failed");
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 12345);
  std::string out;
  auto write_page = [&](const ogg_page& og) {
    out.append(reinterpret_cast<const char*>(og.header), static_cast<size_t>(og.header_len));
    out.append(reinterpret_cast<const char*>(og.body), static_cast<size_t>(og.body_len));
  };
  ogg_packet header, header_comm, header_code;
  vorbis_analysis_headerout(&vd, &vc, &header, &header_comm, &header_code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &header_comm);
  ogg_stream_packetin(&os, &header_code);
  ogg_page og;
  while (ogg_stream_flush(&os, &og) != 0) write_page(og);
  const int64_t frames = p.frames();
  const int64_t block = 1024;
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og) != 0) write_page(og);
      }
    }
  };
  for (int64_t at = 0; at < frames; at += block) {
    const int64_t n = std::min(block, frames - at);
    float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
    for (int64_t i = 0; i < n; ++i)
      for (int c = 0; c < p.channels; ++c)
        buffer[c][i] = static_cast<float>(p.samples[static_cast<size_t>((at + i) * p.channels + c)]) / 32768.f;
    vorbis_analysis_wrote(&vd, static_cast<int>(n));
    drain();
  }
  vorbis_analysis_wrote(&vd, 0);  // the end of the stream
  drain();
  while (ogg_stream_flush(&os, &og) != 0) write_page(og);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace quen::test
