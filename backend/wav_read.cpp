#include "backend/wav_read.h"

#include <cstring>

namespace tovalen::backend {

namespace {

constexpr std::uint32_t WANT_RATE = 16000;

std::uint32_t u32(std::string_view b, std::size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16(std::string_view b, std::size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::optional<std::vector<std::int16_t>> pcm16_of_wav(std::string_view wav) {
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE")
    return std::nullopt;
  bool format_ok = false;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    std::string_view id = wav.substr(at, 4);
    std::size_t size = u32(wav, at + 4);
    std::size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > wav.size()) return std::nullopt;
      format_ok = u16(wav, body) == 1 && u16(wav, body + 2) == 1 &&
                  u32(wav, body + 4) == WANT_RATE && u16(wav, body + 14) == 16;
      if (!format_ok) return std::nullopt;
    } else if (id == "data") {
      if (!format_ok) return std::nullopt;
      std::size_t n = std::min(size, wav.size() - body) / 2;
      std::vector<std::int16_t> out(n);
      for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int16_t>(u16(wav, body + 2 * i));
      return out;
    }
    at = body + size + (size & 1);  // chunks are padded to an even length
  }
  return std::nullopt;
}

}  // namespace tovalen::backend
