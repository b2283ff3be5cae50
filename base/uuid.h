// Version-4 UUIDs, from a source that tests can replace.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower-case hex.
std::string format(const Bytes& b);
// 32 hex digits, upper-case, no dashes.
std::string format_compact_upper(const Bytes& b);

// Where new UUIDs come from.
class Source {
 public:
  virtual ~Source() = default;
  virtual Bytes next() = 0;
};

// Random version-4 UUIDs from the system's random device.
class RandomSource : public Source {
 public:
  Bytes next() override;
};

// Deterministic version-4 UUIDs from a seed, for tests.
class SeededSource : public Source {
 public:
  explicit SeededSource(std::uint64_t seed) : state_(seed) {}
  Bytes next() override;

 private:
  std::uint64_t state_;
};

// A random version-4 UUID in the dashed form.
std::string new_v4();

// A UUID as a value. Its text is always the 36-character lower-case hyphenated form.
class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}
  // A random version-4 UUID.
  static Uuid random();
  // The hyphenated form in either case; nothing for any other text.
  static std::optional<Uuid> parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  std::string to_string() const { return format(bytes_); }
  bool operator==(const Uuid&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace velmo::uuid
