/*
 * Makes, prints and parses 16-byte version-4 UUIDs. Both sources fill the bytes from two 64-bit
 * draws, low byte first, then stamp the version and variant bits. RandomSource draws from one
 * engine shared behind a mutex, while SeededSource keeps its own state so a seed replays the same
 * sequence.
 */
#include "base/uuid.h"

#include <mutex>
#include <random>

namespace velmo::uuid {
namespace {

void set_version(Bytes& b) {
  // Byte 6's high nibble becomes 4, the version, and byte 8's top two bits become 10, the RFC 4122
  // variant.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
}

// Advances the caller's state and mixes it, so equal seeds give equal outputs call after call.
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::string format(const Bytes& b) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

std::string format_compact_upper(const Bytes& b) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (auto c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

Bytes RandomSource::next() {
  static std::mutex mutex;
  // Seeded once from eight draws of the random device; C++ runs a function-local static's
  // initialiser once even under concurrent first calls.
  static std::mt19937_64 engine{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  Bytes b;
  {
    // The engine is shared by every RandomSource, so draws are serialised.
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < 16; i += 8) {
      std::uint64_t r = engine();
      for (int k = 0; k < 8; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
  }
  set_version(b);
  return b;
}

Bytes SeededSource::next() {
  Bytes b;
  for (int i = 0; i < 16; i += 8) {
    std::uint64_t r = splitmix(state_);
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  set_version(b);
  return b;
}

std::string new_v4() { return Uuid::random().to_string(); }

Uuid Uuid::random() {
  RandomSource s;
  return Uuid(s.next());
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // With the length fixed at 36, the 32 digits and 4 hyphens exactly fill the text, so indexing
  // never runs past its end.
  if (text.size() != 36) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes b{};
  std::size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[at++] != '-') return std::nullopt;
    }
    const int hi = digit(text[at]), lo = digit(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Version and variant bits are taken as written.
    b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    at += 2;
  }
  return Uuid(b);
}

}  // namespace velmo::uuid
