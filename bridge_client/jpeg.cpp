/*
 * Walks a JPEG's markers from its start marker, stepping over standalone markers, fill bytes and
 * length-prefixed segments until a frame header gives the size. A scan or end marker first, a byte
 * other than 0xFF where a marker should be, or a read past the end gives nothing.
 */
#include "bridge_client/jpeg.h"

namespace bridge_client::jpeg {

std::optional<std::pair<std::uint16_t, std::uint16_t>> dimensions(std::string_view bytes) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  auto be16 = [&](std::size_t i) { return static_cast<std::uint16_t>((at(i) << 8) | at(i + 1)); };
  const std::size_t n = bytes.size();
  if (n < 4 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
  std::size_t i = 2;
  for (;;) {
    if (i + 1 >= n || at(i) != 0xFF) return std::nullopt;
    const std::uint8_t m = at(i + 1);
    std::size_t next;
    if (m == 0x01) {
      next = i + 2;
    } else if (m == 0xFF) {
      next = i + 1;
    } else if (m == 0xD9 || m == 0xDA) {
      return std::nullopt;
    } else if (m >= 0xD0 && m <= 0xD8) {
      next = i + 2;
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (i + 8 >= n) return std::nullopt;
      // Height and width are big-endian at offsets 5 and 7: FF C2 00 11 08 01 E0 02 80 gives (640,
      // 480).
      return std::make_pair(be16(i + 7), be16(i + 5));
    } else {
      if (i + 3 >= n) return std::nullopt;
      next = i + 2 + be16(i + 2);
    }
    if (next + 1 >= n) return std::nullopt;
    i = next;
  }
}

}  // namespace bridge_client::jpeg
