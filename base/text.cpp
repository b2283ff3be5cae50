/*
 * Validates, repairs, counts, cuts and decodes UTF-8, and builds White_Space splitting and Unicode
 * lower-casing on top. One private scanner, sequence, judges a lead byte and its continuation
 * bytes. Validation, lossy repair, decoding and the White_Space walker all step through text with
 * it, while counting and cutting only test whether a byte is a continuation byte. Invalid input
 * never stops decoding: each maximal invalid subpart becomes one U+FFFD. Lower-casing decodes the
 * whole string first so the final-sigma rule can look both ways in code points, then re-encodes
 * with append_utf8.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace velmo::text {
namespace {

// Length of the valid sequence starting at s[i], or 0 when it is not valid; `bad` then holds how
// many bytes form the maximal invalid subpart (at least 1).
std::size_t sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto at = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = at(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  // Lead bytes C0 and C1 fall to the else branch, since they could only start overlong two-byte
  // forms; so do F5 to FF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Only the first continuation byte gets a narrowed range: E0 needs A0..BF to rule out overlong
    // forms, and ED needs 80..9F so surrogates are rejected.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // F0 needs 90..BF to rule out overlong forms, and F4 stops at 8F so nothing beyond U+10FFFF is
    // accepted.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Running out of input after a valid prefix returns 0 with bad covering that prefix, so E2 82
    // at the end is one two-byte replacement.
    if (i + k >= s.size()) return 0;
    unsigned b = at(i + k);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // bad grows only after a byte passes, so a failing byte is never swallowed and is scanned
    // again as a new start: ED A0 gives bad=1, then A0 is judged on its own.
    bad = k + 1;
  }
  return need + 1;
}

// Expects len from sequence, so the bytes are already known valid; the lead is masked by 0x1F,
// 0x0F or 0x07 and each continuation by 0x3F. Example: C3 A9 gives (0x03<<6)|0x29 = 0xE9.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto at = [&](std::size_t k) -> char32_t { return static_cast<unsigned char>(s[k]); };
  switch (len) {
    case 1: return at(i);
    case 2: return ((at(i) & 0x1F) << 6) | (at(i + 1) & 0x3F);
    case 3: return ((at(i) & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
    default:
      return ((at(i) & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) |
             (at(i + 3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, bad;
  while (i < s.size()) {
    // Most text is ASCII or nearly so: skip it eight bytes at a time.
    if (s.size() - i >= 8) {
      // The mask tests the top bit of all eight bytes, so the order of bytes in the word does not
      // matter; memcpy avoids an unaligned load.
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!(w & 0x8080808080808080ULL)) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequence(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string from_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, bad;
  while (i < s.size()) {
    std::size_t n = sequence(s, i, bad);
    if (n == 0) {
      // The maximal subpart: the prefix of a valid sequence that was cut short.
      out += "\xEF\xBF\xBD";
      // Skipping bad bytes rather than one is what makes a cut-short sequence a single
      // replacement.
      i += bad;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte that is not 10xxxxxx, that is, each ASCII or lead byte.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of code point n, so the cut never splits a sequence; n=0 gives the
      // empty prefix and any n at or past the count gives s whole.
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  std::size_t i = 0, bad;
  while (i < s.size()) {
    std::size_t n = sequence(s, i, bad);
    if (n == 0) {
      out += U'\uFFFD';
      i += bad;
      continue;
    }
    out += decode_at(s, i, n);
    i += n;
  }
  return out;
}

// Chooses 1 to 4 bytes by the thresholds 0x80, 0x800 and 0x10000; e.g. 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

namespace {

// Byte ranges of the pieces of s between runs of White_Space.
template <class F>
void for_each_piece(std::string_view s, F&& f) {
  // start is the byte offset of the piece being built, or npos while inside White_Space or before
  // any piece.
  std::size_t i = 0, bad, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t n = sequence(s, i, bad);
    // An invalid byte advances by one and belongs to a piece, never to White_Space.
    std::size_t len = n == 0 ? 1 : n;
    bool ws = n != 0 && is_white_space(decode_at(s, i, n));
    if (ws) {
      if (start != std::string_view::npos) f(start, i);
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) f(start, s.size());
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t first = std::string_view::npos, last = 0;
  for_each_piece(s, [&](std::size_t a, std::size_t b) {
    // The first piece's start and the last piece's end bound the result, so White_Space between
    // pieces is kept.
    if (first == std::string_view::npos) first = a;
    last = b;
  });
  // No piece means empty or all White_Space; the result is an empty view at the start of s.
  if (first == std::string_view::npos) return s.substr(0, 0);
  return s.substr(first, last - first);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_piece(s, [&](std::size_t a, std::size_t b) { out.push_back(s.substr(a, b - a)); });
  return out;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::string to_lower(std::string_view s) {
  // Invalid bytes become U+FFFD here, before any case mapping.
  std::u32string cps = decode(s);
  std::string out;
  out.reserve(s.size());
  auto is_cased_letter = [](char32_t c) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
           cat == UTF8PROC_CATEGORY_LT;
  };
  // Code points of these categories and the listed marks are skipped when looking for a sigma's
  // neighbours.
  auto is_ignorable = [](char32_t c) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
           cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM ||
           cat == UTF8PROC_CATEGORY_SK || c == U'\'' || c == U'\u2019' || c == U'.' ||
           c == U':';
  };
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == U'\u0130') {  // capital I with dot: i followed by a combining dot above
      // utf8proc_tolower yields a single code point, so this two-code-point mapping is written by
      // hand.
      out += "i\xCC\x87";
      continue;
    }
    if (c == U'\u03A3') {
      // Final sigma: preceded by a cased letter and not followed by one (ignoring case-ignorables).
      bool before = false, after = false;
      // Both scans read cps, which is never modified, so neighbours are judged in their original
      // case. Example ΟΔΟΣ: a cased letter precedes Σ and nothing follows, so ς is written; a lone
      // Σ has no cased letter before it and becomes σ.
      for (std::size_t k = i; k-- > 0;) {
        if (is_ignorable(cps[k])) continue;
        before = is_cased_letter(cps[k]);
        break;
      }
      for (std::size_t k = i + 1; k < cps.size(); ++k) {
        if (is_ignorable(cps[k])) continue;
        after = is_cased_letter(cps[k]);
        break;
      }
      append_utf8(out, before && !after ? U'\u03C2' : U'\u03C3');
      continue;
    }
    // Every other code point takes the one-to-one mapping utf8proc gives.
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

}  // namespace velmo::text
