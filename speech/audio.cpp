/*
 * Carries recorded audio from float blocks to bytes ready to send. Blocks are joined into one
 * signal, which can be levelled by a single gain, converted to 16-bit samples and wrapped in a WAV
 * header. The steps are separate functions, and only the WAV step calls another of them, the PCM
 * conversion; levelling happens only if the caller asks for it.
 */
#include "speech/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tovalen {

namespace {

constexpr double TARGET_RMS = 0.15;
constexpr double PEAK_CEILING = 0.97;
constexpr double SILENCE_RMS = 0.0001;
constexpr double PEAK_FLOOR = 0.000001;
// The 44 header bytes less the 8 of the "RIFF" tag and the size field itself, which that size does
// not count.
constexpr std::uint32_t WAV_HEADER_TAIL = 36;  // chunk size = this + data size

// Shifting fixes the byte order whatever the host's: 0x1234 is written as 34 12.
void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::vector<float> _join_frames(
    const std::vector<std::shared_ptr<const std::vector<float>>>& blocks) {
  // Null blocks are skipped, so a list of nothing but null blocks passes this check and gives an
  // empty signal, which _normalize_level rejects.
  if (blocks.empty()) throw std::invalid_argument("no audio blocks to join");
  std::size_t total = 0;
  for (const auto& b : blocks)
    if (b) total += b->size();
  std::vector<float> out;
  out.reserve(total);
  for (const auto& b : blocks)
    if (b) out.insert(out.end(), b->begin(), b->end());
  return out;
}

std::vector<float> _normalize_level(const std::vector<float>& signal) {
  if (signal.empty()) throw std::invalid_argument("empty signal");
  double peak = 0.0, sum_sq = 0.0;
  for (float s : signal) {
    const double v = s;
    peak = std::max(peak, std::fabs(v));
    sum_sq += v * v;
  }
  const double rms = std::sqrt(sum_sq / static_cast<double>(signal.size()));
  // Written as a negation so that a NaN level, which fails every comparison, also returns the
  // signal unchanged.
  if (!(rms > SILENCE_RMS)) return signal;
  // The smaller gain wins. RMS 0.05 with peak 0.5 allows 3.0 for the level but 1.94 for the peak,
  // so 1.94 is used and the RMS ends at 0.097, below the target.
  const double gain = std::min(TARGET_RMS / rms, PEAK_CEILING / std::max(peak, PEAK_FLOOR));
  std::vector<float> out(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) out[i] = static_cast<float>(signal[i] * gain);
  return out;
}

std::string _pcm16_bytes(const float* samples, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    float s = samples[i];
    // NaN fails both comparisons of a clamp; it becomes silence rather than undefined behaviour.
    if (std::isnan(s)) s = 0.0f;
    s = std::clamp(s, -1.0f, 1.0f);
    // Scaling by 32767 keeps both ends in range: -1.0 gives -32767, and -32768 never occurs. The
    // cast cuts toward zero, so 0.5 (16383.5) gives 16383.
    const auto v = static_cast<std::int16_t>(s * 32767.0f);
    put_u16(out, static_cast<std::uint16_t>(v));
  }
  return out;
}

std::string _pcm16_bytes(const std::vector<float>& signal) {
  return _pcm16_bytes(signal.data(), signal.size());
}

std::string _wav_bytes(const std::vector<float>& signal) {
  const std::string pcm = _pcm16_bytes(signal);
  const auto data_size = static_cast<std::uint32_t>(pcm.size());
  std::string out;
  out.reserve(44 + pcm.size());
  out += "RIFF";
  // One second of audio is 32000 data bytes, so this field holds 32036 and the whole file has
  // 32044 bytes.
  put_u32(out, WAV_HEADER_TAIL + data_size);
  out += "WAVE";
  out += "fmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // channels
  put_u32(out, SAMPLE_RATE);
  put_u32(out, SAMPLE_RATE * 2);  // byte rate
  put_u16(out, 2);                // block align
  put_u16(out, 16);               // bits per sample
  out += "data";
  put_u32(out, data_size);
  out += pcm;
  return out;
}

}  // namespace tovalen
