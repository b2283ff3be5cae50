// Index of this file:
// [SECTION] libjpeg glue
// [SECTION] lcms2 glue
// [SECTION] Decoding, converting and encoding
// [SECTION] Resizing

#include "velmo_core/colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include "base/text.h"

namespace velmo_core::colour {
namespace {

//-----------------------------------------------------------------------------------------------
// [SECTION] libjpeg glue
//-----------------------------------------------------------------------------------------------

// Its default error handler calls exit(); ours longjmps back to the caller, which declares every
// C++ object it needs afterwards before calling setjmp and changes none of them (only what they
// point to) in between.
//
// A JPEG in several scans (every progressive one) is read whole into the coefficients of its
// blocks before the first row is given, and each scan visits every block of each component it
// names, however few bytes it takes (a few for a flat picture). The scans may visit the picture's
// blocks, all its components' together, at most this many times over. libjpeg's own progression
// visits them 4 2/3 times for colour in 10 scans (the luma in 6 of them, each chroma in 4),
// 5 times with the chroma halved across, 5 1/3 halved both ways, and 6 times for grey or CMYK
// (6 scans of each component); other common encoders' (mozjpeg's, Photoshop's 3 to 5 scans) stay
// about there. 16 leaves them more than twice that, and holds a JPEG made to be costly to some
// three times the work of libjpeg's progression of the same picture. A scan visits the blocks of
// one component at least, so this bounds the count of scans as well.
constexpr int kMostPasses = 16;

// The rows handed to the codec in one call, decoding or encoding.
constexpr unsigned int kRowsPerCall = 16;

struct ErrorManager {
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  char warning[JMSG_LENGTH_MAX];
  bool missing_data_is_error;
  // The block visits the scans may make; 0 when they are not counted (a JPEG in one scan).
  std::uint64_t most_visits;
  std::uint64_t visits;  // of the scans the decoder has begun
  int scans_begun;
};

[[noreturn]] void fail_with(j_common_ptr cinfo, const char* reason) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "%s", reason);
  std::longjmp(err->jump, 1);
}

// Refuses a JPEG whose scans visit its blocks more than kMostPasses times.
[[noreturn]] void fail_for_passes(j_common_ptr cinfo) {
  char reason[JMSG_LENGTH_MAX];
  std::snprintf(reason, sizeof reason, "the image has more than %d passes over its blocks", kMostPasses);
  fail_with(cinfo, reason);
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Whether a warning of the decoder means that the image data ran out: the data ended (past its end
// the source gives end-of-image markers), or a scan's data stopped at a marker while the decoder
// still needed bits of it. The decoder would leave every block after that grey and go on.
bool data_ran_out(int code) { return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER; }

void on_message(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level != -1) return;  // trace messages
  cinfo->err->num_warnings++;
  (*cinfo->err->format_message)(cinfo, err->warning);
  // A cut-off image is a failure, not a warning. Other warnings are passed over: bytes that stray
  // before a marker, which real files carry, an inconsistent progression, a damaged code.
  if (err->missing_data_is_error && data_ran_out(cinfo->err->msg_code)) on_error(cinfo);
}

// Whether the decoder gives a JPEG's samples as CMYK: those of CMYK and of YCCK, which become RGB
// here. Valid once the header is read.
bool cmyk_samples(const jpeg_decompress_struct& cinfo) {
  return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// The blocks of a component, as the frame lays them out.
std::uint64_t blocks_of(const jpeg_component_info& component) {
  return std::uint64_t(component.width_in_blocks) * component.height_in_blocks;
}

// The blocks of the picture, all its components'.
std::uint64_t picture_blocks(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) blocks += blocks_of(cinfo.comp_info[c]);
  return blocks;
}

// The blocks visited by the scan whose header the decoder read last.
std::uint64_t scan_visits(const jpeg_decompress_struct& cinfo) {
  std::uint64_t visits = 0;
  for (int c = 0; c < cinfo.comps_in_scan; ++c) visits += blocks_of(*cinfo.cur_comp_info[c]);
  return visits;
}

// The codes of the markers that reading the scans tells apart, each the byte after an FF.
constexpr unsigned char kStuffedZero = 0x00;  // FF 00: an FF of a scan's data, not a marker
constexpr unsigned char kTem = 0x01;          // a marker without a segment
constexpr unsigned char kFirstRestart = 0xD0;  // RST0 to RST7, between the restart intervals of a scan
constexpr unsigned char kLastRestart = 0xD7;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kRestartInterval = 0xDD;  // its segment holds the interval in MCUs, 0 for none

// The least bits a Huffman-coded scan spends on each block it codes, as its coefficients are laid
// out (the first it carries and the bit position of their bits, Ah), or 0 for a scan that keeps no
// such floor. Every block of a sequential scan carries the Huffman code of its DC coefficient and
// either an end-of-block code or the codes of its AC coefficients: two bits at least. A progressive
// JPEG's first DC scan of a component gives each of its blocks the code of its DC coefficient, a
// bit at least; the scans after it add to the blocks it has begun and keep no floor: its AC scans
// may cover a run of thousands of blocks in one code. Arithmetic coding keeps none: its coder
// adapts to what it codes, and may spend far less than a bit on each of a run of flat blocks.
unsigned int least_bits(const jpeg_decompress_struct& cinfo, int first, int high) {
  if (cinfo.arith_code) return 0;
  if (!cinfo.progressive_mode) return 2;
  return first == 0 && high == 0 ? 1 : 0;
}

// The components a scan names that the frame has (the decoder refuses a scan that names more than
// MAX_COMPS_IN_SCAN, or one the frame does not have).
struct ScanComponents {
  std::array<const jpeg_component_info*, MAX_COMPS_IN_SCAN> named{};
  int count = 0;

  void add(const jpeg_component_info& component) {
    if (count < MAX_COMPS_IN_SCAN) named[std::size_t(count++)] = &component;
  }
};

// How a scan codes its blocks: a scan of one component codes its blocks one by one, row by row of
// them; a scan of several codes the picture in MCUs, each holding every component's blocks of its
// sampling factors, the MCUs along the right and bottom edges too, whose blocks past the picture
// are coded like the others.
struct ScanLayout {
  std::uint64_t mcus = 0;
  std::uint64_t blocks_per_mcu = 0;
};

ScanLayout layout_of(const jpeg_decompress_struct& cinfo, const ScanComponents& components) {
  if (components.count == 0) return {};
  if (components.count == 1) return {blocks_of(*components.named[0]), 1};
  auto mcus_across = [](std::uint64_t pixels, int factor) {
    const std::uint64_t side = std::uint64_t(factor) * DCTSIZE;
    return (pixels + side - 1) / side;
  };
  ScanLayout layout;
  layout.mcus = mcus_across(cinfo.image_width, cinfo.max_h_samp_factor) *
                mcus_across(cinfo.image_height, cinfo.max_v_samp_factor);
  for (int c = 0; c < components.count; ++c)
    layout.blocks_per_mcu += std::uint64_t(components.named[std::size_t(c)]->h_samp_factor) *
                             std::uint64_t(components.named[std::size_t(c)]->v_samp_factor);
  return layout;
}

// Where the data of a JPEG's scans first holds fewer bits than the blocks it codes need: the scan
// (1 for the first), the restart interval within it (1 for the first; 0 for a scan read without a
// restart interval), and the bytes that scan or interval holds. Scan 0 when none falls short.
struct Shortfall {
  int scan = 0;
  std::uint64_t interval = 0;
  std::uint64_t bytes = 0;
};

// The data of the scan being read, held to the least its blocks need: each scan that codes every
// block of its components holds at least its bits for each of them, and under a restart interval
// each interval holds its own blocks' bits. One scan's bytes never pay for another's, nor one
// interval's for another's: the decoder would decode the blocks of the one that falls short until
// its data ran out.
class ScanFloor {
 public:
  // Begins scan `number` (1 for the first) of these components, coefficients from `first` on at
  // bit positions from `high`, under `restart_interval` MCUs an interval (0 for none).
  void begin(const jpeg_decompress_struct& cinfo, int number, const ScanComponents& components, int first,
             int high, unsigned int restart_interval) {
    number_ = number;
    bits_ = least_bits(cinfo, first, high);
    layout_ = layout_of(cinfo, components);
    restart_interval_ = restart_interval;
    interval_ = 0;
    bytes_ = 0;
  }

  void add(std::uint64_t bytes) { bytes_ += bytes; }

  // A restart marker in the scan's data, under a restart interval: the interval read so far ends.
  void restart(Shortfall& shortfall) {
    close(shortfall);
    ++interval_;
    bytes_ = 0;
  }

  // The scan's data ends: so does the interval being read, and the intervals after it hold nothing.
  void end(Shortfall& shortfall) {
    close(shortfall);
    if (interval_ + 1 < intervals()) {
      ++interval_;
      bytes_ = 0;
      close(shortfall);
    }
  }

 private:
  std::uint64_t intervals() const {
    if (restart_interval_ == 0) return 1;
    return (layout_.mcus + restart_interval_ - 1) / restart_interval_;
  }

  // Holds the interval being read (the whole scan without a restart interval) to its blocks' bits;
  // the bytes of intervals past the scan's last are the decoder's to pass over.
  void close(Shortfall& shortfall) const {
    if (bits_ == 0 || shortfall.scan != 0 || interval_ >= intervals()) return;
    std::uint64_t mcus = layout_.mcus;
    if (restart_interval_ != 0) mcus = std::min<std::uint64_t>(restart_interval_, mcus - interval_ * restart_interval_);
    if (bytes_ * 8 >= bits_ * mcus * layout_.blocks_per_mcu) return;
    shortfall = {number_, restart_interval_ != 0 ? interval_ + 1 : 0, bytes_};
  }

  int number_ = 0;
  unsigned int bits_ = 0;
  ScanLayout layout_;
  std::uint64_t restart_interval_ = 0;
  std::uint64_t interval_ = 0;  // the interval being read, from 0
  std::uint64_t bytes_ = 0;     // of that interval
};

// What the scans of a JPEG hold, as read_scans finds them.
struct Scans {
  // The blocks they visit: each scan, every block of each component it names.
  std::uint64_t visits = 0;
  // Of a progressive JPEG: whether a scan brings a component's AC coefficients, or refines its DC
  // coefficients, before a DC scan of that component has begun them.
  bool out_of_order = false;
  // The first scan or restart interval whose data holds fewer bits than its blocks need.
  Shortfall short_data;
};

// What the scans of a JPEG hold: the scan whose header the decoder read with the JPEG's header,
// and those in the bytes it has yet to read (the whole JPEG is in memory). Markers are found as
// the decoder finds them: an FF that is not a stuffed zero (FF 00), fill (FF FF) or a restart
// marker, each marker segment skipped by its length, up to the end-of-image marker or a second
// start-of-image marker, on which the decoder stops. A scan's header holds the count of its
// components, each one's identifier and tables, then the first and last coefficient it carries and
// the bit positions of their bits (Ah, 0 on the first scan of those coefficients, and Al); an
// identifier the frame does not have counts nothing (the decoder refuses it).
//
// A scan's data is what the decoder takes its bits from: the bytes after the scan's header up to
// the marker that ends it. A stuffed FF 00 is one byte of it (the 00 only keeps the FF from
// reading as a marker); fill before a marker and restart markers hold none of it, nor do bytes
// that stray between segments outside any scan, which the decoder passes over. Under a restart
// interval the data goes on after a restart marker, in the next interval; without one the decoder
// reads no further in that scan, and what follows is no data.
Scans read_scans(const jpeg_decompress_struct& cinfo) {
  Scans scans;
  // Of a progressive JPEG, the components whose DC coefficients a DC scan has begun.
  std::array<bool, MAX_COMPONENTS> dc_begun{};
  // A scan of the component of coefficients from `first` on, at bit positions from `high`.
  auto scan_of = [&](const jpeg_component_info& component, int first, int high) {
    scans.visits += blocks_of(component);
    if (!cinfo.progressive_mode) return;
    if (first == 0 && high == 0)
      dc_begun[std::size_t(component.component_index)] = true;
    else if (!dc_begun[std::size_t(component.component_index)])
      scans.out_of_order = true;
  };
  unsigned int restart_interval = cinfo.restart_interval;
  int scan_number = 1;
  ScanFloor floor;
  {
    ScanComponents components;
    for (int c = 0; c < cinfo.comps_in_scan; ++c) {
      scan_of(*cinfo.cur_comp_info[c], cinfo.Ss, cinfo.Ah);
      components.add(*cinfo.cur_comp_info[c]);
    }
    floor.begin(cinfo, scan_number, components, cinfo.Ss, cinfo.Ah, restart_interval);
  }

  const unsigned char* p = cinfo.src->next_input_byte;
  const std::size_t n = cinfo.src->bytes_in_buffer;
  bool in_scan = true;  // the bytes begin with the data of the scan whose header was read last
  auto end_scan = [&] {
    if (in_scan) floor.end(scans.short_data);
    in_scan = false;
  };
  std::size_t i = 0;
  while (i < n) {
    const auto* ff = static_cast<const unsigned char*>(std::memchr(p + i, 0xFF, n - i));
    const std::size_t at = ff != nullptr ? std::size_t(ff - p) : n;
    if (in_scan) floor.add(at - i);
    if (ff == nullptr) break;
    i = at;
    while (i < n && p[i] == 0xFF) ++i;
    if (i >= n) break;
    const unsigned char m = p[i++];
    if (m == kStuffedZero) {
      if (in_scan) floor.add(1);
      continue;
    }
    if (m >= kFirstRestart && m <= kLastRestart) {
      if (in_scan && restart_interval != 0)
        floor.restart(scans.short_data);
      else
        end_scan();
      continue;
    }
    end_scan();
    if (m == kTem) continue;
    if (m == kEndOfImage || m == kStartOfImage) break;
    if (i + 2 > n) break;
    const std::size_t length = std::size_t(p[i]) << 8 | p[i + 1];  // counting its own two bytes
    const std::size_t end = std::min(n, i + length);
    if (m == kRestartInterval && length == 4 && end == i + 4) restart_interval = unsigned(p[i + 2]) << 8 | p[i + 3];
    if (m == kStartOfScan && i + 2 < end) {
      const std::size_t named = p[i + 2];
      // The first and last coefficient and the bit positions. A header too short to hold them is
      // the decoder's to refuse, which reads no further.
      const std::size_t coefficients = i + 3 + 2 * named;
      const int first = coefficients < end ? p[coefficients] : 0;
      const int high = coefficients + 2 < end ? p[coefficients + 2] >> 4 : 0;
      ScanComponents components;
      for (std::size_t k = i + 3, count = 0; k < end && count < named; k += 2, ++count)
        for (int c = 0; c < cinfo.num_components; ++c)
          if (cinfo.comp_info[c].component_id == p[k]) {
            scan_of(cinfo.comp_info[c], first, high);
            components.add(cinfo.comp_info[c]);
          }
      floor.begin(cinfo, ++scan_number, components, first, high, restart_interval);
      in_scan = true;
    }
    i += length;
  }
  end_scan();
  return scans;
}

// Refuses a JPEG in several scans whose scans visit its blocks more than kMostPasses times, and
// holds the decoder to that as it reads (a JPEG in one scan visits each block once).
void check_passes(jpeg_decompress_struct& cinfo, ErrorManager& err, const Scans& scans) {
  if (!jpeg_has_multiple_scans(&cinfo)) return;
  err.most_visits = kMostPasses * picture_blocks(cinfo);
  if (scans.visits > err.most_visits) fail_for_passes(reinterpret_cast<j_common_ptr>(&cinfo));
}

// Refuses a progressive JPEG one of whose scans brings a component's AC coefficients, or refines
// its DC coefficients, before a DC scan of that component has begun them. The JPEG standard codes
// them in that order; the decoder only warns of such a scan and gives the component grey at the
// cost of the size declared, in either coding, and arithmetic coding spends next to nothing on AC
// coefficients of zero.
void check_progression(jpeg_decompress_struct& cinfo, const Scans& scans) {
  if (!scans.out_of_order) return;
  fail_with(reinterpret_cast<j_common_ptr>(&cinfo),
            "the image has a scan of a component before that component's first DC scan");
}

// Refuses a Huffman-coded JPEG one of whose scans, or of their restart intervals, holds fewer bits
// than the blocks it codes need (see least_bits), naming it: data of less than that cannot hold
// them, and the decoder would decode its blocks until the data ran out. A baseline JPEG of a bit a
// block, half a megabyte declaring 16184 x 16184, would take 200 MB and most of a second.
void check_data(jpeg_decompress_struct& cinfo, const Scans& scans) {
  const Shortfall& s = scans.short_data;
  if (s.scan == 0) return;
  // "restart interval N of its scan N", with room for the largest numbers and the NUL.
  constexpr std::size_t kShortPlaceBytes = 64;
  char where[kShortPlaceBytes];
  if (s.interval != 0)
    std::snprintf(where, sizeof where, "restart interval %llu of its scan %d",
                  static_cast<unsigned long long>(s.interval), s.scan);
  else
    std::snprintf(where, sizeof where, "its scan %d", s.scan);
  char reason[JMSG_LENGTH_MAX];
  std::snprintf(reason, sizeof reason, "an image of %ux%u pixels needs more than the %llu byte%s of data %s holds",
                unsigned(cinfo.image_width), unsigned(cinfo.image_height),
                static_cast<unsigned long long>(s.bytes), s.bytes == 1 ? "" : "s", where);
  fail_with(reinterpret_cast<j_common_ptr>(&cinfo), reason);
}

// The decoder calls it as it reads. It counts the visits of each scan it begins as well: the
// count from the headers stands for the scans the decoder finds, and this holds it to them.
void on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (err->most_visits == 0 || d->input_scan_number == err->scans_begun) return;
  err->scans_begun = d->input_scan_number;
  err->visits += scan_visits(*d);
  if (err->visits > err->most_visits) fail_for_passes(cinfo);
}

void install(ErrorManager& err, bool missing_data_is_error) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  err.progress = {};
  err.progress.progress_monitor = on_progress;
  err.message[0] = 0;
  err.warning[0] = 0;
  err.missing_data_is_error = missing_data_is_error;
  err.most_visits = 0;
  err.visits = 0;
  err.scans_begun = 0;
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Starts the decompressor on `jpeg` with the error manager installed in it and its progress
// monitor; called after setjmp.
void start_reading(jpeg_decompress_struct& cinfo, ErrorManager& err, std::string_view jpeg) {
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &err.progress;
  jpeg_mem_src(&cinfo, bytes_of(jpeg), static_cast<unsigned long>(jpeg.size()));
}

// The APP2 markers that hold a colour profile begin with this tag and its NUL, then the chunk's
// number and the count of chunks.
constexpr char kIccTag[] = "ICC_PROFILE";

// The chunks of the profile as the header is read: of the APP2 markers, those that begin with the
// tag are kept in the decoder's list of saved markers, where jpeg_read_icc_profile joins them, and
// every other is passed over unread, however many there are. What is kept counts against the
// limit, three times over (the chunks, the profile joined from them and its copy), beside the
// JPEG's own bytes.
struct IccChunks {
  std::size_t limit = 0;
  std::size_t room = 0;  // for the chunks kept
  std::size_t kept = 0;
  jpeg_saved_marker_ptr last = nullptr;
  bool over = false;  // the chunks passed the limit
};

// Copies the next `n` bytes the decoder reads to `to`. A source in memory never suspends: past its
// end it gives end-of-image markers, with a warning.
void take(j_decompress_ptr cinfo, JOCTET* to, std::size_t n) {
  jpeg_source_mgr& src = *cinfo->src;
  while (n > 0) {
    if (src.bytes_in_buffer == 0) (*src.fill_input_buffer)(cinfo);
    const std::size_t step = std::min(n, src.bytes_in_buffer);
    std::memcpy(to, src.next_input_byte, step);
    to += step;
    src.next_input_byte += step;
    src.bytes_in_buffer -= step;
    n -= step;
  }
}

// The decoder's reader of APP2 markers, in place of its own.
boolean keep_icc_chunk(j_decompress_ptr cinfo) {
  auto& chunks = *static_cast<IccChunks*>(cinfo->client_data);
  JOCTET length_bytes[2];
  take(cinfo, length_bytes, 2);
  // The length counts its own two bytes; a smaller one holds nothing.
  const std::size_t length = std::max(std::size_t(length_bytes[0]) << 8 | length_bytes[1], std::size_t(2)) - 2;
  JOCTET tag[sizeof kIccTag];
  const std::size_t head = std::min(length, sizeof tag);
  take(cinfo, tag, head);
  if (head < sizeof tag || std::memcmp(tag, kIccTag, sizeof tag) != 0) {
    if (length > head) (*cinfo->src->skip_input_data)(cinfo, long(length - head));
    return TRUE;
  }
  const std::size_t bytes = sizeof(jpeg_marker_struct) + length;
  if (bytes > chunks.room - chunks.kept) {
    chunks.over = true;
    char reason[JMSG_LENGTH_MAX];
    std::snprintf(reason, sizeof reason, "its chunks need more than the %zu MiB allowed for decoding",
                  chunks.limit >> 20);
    fail_with(reinterpret_cast<j_common_ptr>(cinfo), reason);
  }
  chunks.kept += bytes;
  auto* m = static_cast<jpeg_saved_marker_ptr>(
      (*cinfo->mem->alloc_large)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, bytes));
  m->next = nullptr;
  m->marker = JPEG_APP0 + 2;
  m->original_length = static_cast<unsigned int>(length);
  m->data_length = static_cast<unsigned int>(length);
  m->data = reinterpret_cast<JOCTET*>(m + 1);
  std::memcpy(m->data, tag, head);
  take(cinfo, m->data + head, length - head);
  (chunks.last != nullptr ? chunks.last->next : cinfo->marker_list) = m;
  chunks.last = m;
  return TRUE;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] lcms2 glue
//-----------------------------------------------------------------------------------------------

// One context per profile, whose log handler keeps the engine's last message and whose memory
// handler holds what the engine allocates in it to a budget.
//
// The engine allocates what a tag declares before it reads the tag: a table's grid, a
// description's records. A profile of a few hundred bytes can declare half a gigabyte, which the
// engine would allocate and clear before finding the bytes missing. Within the budget such a tag
// fails to read, at once: a profile whose table cannot be read is one that cannot convert, and one
// whose description cannot be read is unnamed.
//
// The budget is a floor and a multiple of the profile's size. The floor holds the sRGB profile
// and the transform the engine builds (its grid of samples, some 0.5 MB for CMYK) with the tables
// of a profile of a few kilobytes. While it builds the transform the engine holds a table it read
// up to four times over, each entry as 16 bits, beside its own copy of the profile: a profile that
// is all one 8-bit table costs it nine times its bytes. The RGB and CMYK profiles of Debian's
// icc-profiles-free, colord-data, argyll-ref and Ghostscript, and CMYK ones made by Argyll's
// colprof from the FOGRA and TR data, need at most 0.6 MB beside three and a half times their
// bytes: 9.7 MB for the largest (2.8 MB), a fifth of its budget; the small ones under a seventh of
// the floor. A profile that is all one 8-bit table needs under 60% of its budget, so that what a
// profile's bytes hold converts however large it is (a JPEG carries at most 16 MB of profile), well
// within the decoding limit.
constexpr std::size_t kEngineFloor = std::size_t(4) << 20;
constexpr std::size_t kEngineBytesPerProfileByte = 16;

// The most bytes the engine may hold for a profile of `profile_bytes` bytes: the one place that
// states its budget, which the decoding limit counts.
std::size_t engine_bytes(std::size_t profile_bytes) {
  return kEngineFloor + kEngineBytesPerProfileByte * profile_bytes;
}

}  // namespace

// Named outside the anonymous namespace: the engine of a `Conversion` holds them.
struct EngineLog {
  std::string last;
};

// What the engine holds in a context, against its budget.
struct EngineMemory {
  std::size_t budget = 0;
  std::size_t held = 0;
};

// The context is the engine's own, its user data the engine itself: its log and its memory live
// until the context is deleted, in the body of the destructor, before the members go.
struct Conversion::Engine {
  EngineLog log;
  EngineMemory memory;
  cmsContext context = nullptr;
  cmsHTRANSFORM transform = nullptr;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() {
    if (transform != nullptr) cmsDeleteTransform(transform);
    if (context != nullptr) cmsDeleteContext(context);
  }
};

namespace {

Conversion::Engine* engine_of(cmsContext ctx) {
  return static_cast<Conversion::Engine*>(cmsGetContextUserData(ctx));
}

void log_handler(cmsContext ctx, cmsUInt32Number, const char* text) {
  Conversion::Engine* engine = engine_of(ctx);
  if (engine != nullptr) engine->log.last = text != nullptr ? text : "";
}

std::string engine_error(const EngineLog& log) {
  return log.last.empty() ? std::string("the colour engine gave no reason") : log.last;
}

// Each block the engine allocates begins with the memory it was counted against and its size: the
// engine frees a block without its size, and may free it through another context than the one it
// came through. Every block comes through a context made here, whose user data is its engine, the
// context's pool of settings first. The context's own structure does not come through the handler:
// lcms2 (2.14) allocates it, and frees it, through a stand-in context that is not among its
// contexts, served as a call without a context is: by its default allocator. A block that came
// through a context without an engine would be counted against no budget.
struct alignas(std::max_align_t) EngineBlock {
  EngineMemory* counted;  // none for a context without an engine
  std::size_t bytes;      // with this header
};

// The engine's own allocator refuses a block of no bytes or of more than 512 MiB; ours does too.
constexpr std::size_t kEngineMostAtOnce = std::size_t(512) << 20;

void* engine_malloc(cmsContext ctx, cmsUInt32Number size) {
  if (size == 0 || size > kEngineMostAtOnce) return nullptr;
  Conversion::Engine* engine = engine_of(ctx);
  EngineMemory* memory = engine != nullptr ? &engine->memory : nullptr;
  const std::size_t bytes = sizeof(EngineBlock) + size;
  if (memory != nullptr && bytes > memory->budget - memory->held) return nullptr;
  auto* block = static_cast<EngineBlock*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  block->counted = memory;
  block->bytes = bytes;
  if (memory != nullptr) memory->held += bytes;
  return block + 1;
}

void engine_free(cmsContext, void* ptr) {
  if (ptr == nullptr) return;
  auto* block = static_cast<EngineBlock*>(ptr) - 1;
  if (block->counted != nullptr) block->counted->held -= block->bytes;
  std::free(block);
}

void* engine_realloc(cmsContext ctx, void* ptr, cmsUInt32Number size) {
  if (ptr == nullptr) return engine_malloc(ctx, size);
  if (size == 0 || size > kEngineMostAtOnce) return nullptr;
  auto* block = static_cast<EngineBlock*>(ptr) - 1;
  EngineMemory* memory = block->counted;
  const std::size_t was = block->bytes;
  const std::size_t bytes = sizeof(EngineBlock) + size;
  if (memory != nullptr && bytes > was && bytes - was > memory->budget - memory->held) return nullptr;
  auto* moved = static_cast<EngineBlock*>(std::realloc(block, bytes));
  if (moved == nullptr) return nullptr;
  moved->bytes = bytes;
  if (memory != nullptr) memory->held = memory->held - was + bytes;
  return moved + 1;
}

// Given when a context is created: whatever the engine allocates in the context passes through it,
// from the context's pool on (not the context's own structure, which the engine allocates apart).
cmsPluginMemHandler* budgeted_memory() {
  static cmsPluginMemHandler handler = [] {
    cmsPluginMemHandler h{};
    h.base.Magic = cmsPluginMagicNumber;
    h.base.ExpectedVersion = LCMS_VERSION;
    h.base.Type = cmsPluginMemHandlerSig;
    h.MallocPtr = engine_malloc;
    h.FreePtr = engine_free;
    h.ReallocPtr = engine_realloc;
    return h;
  }();
  return &handler;
}

std::string utf8_of(const std::wstring& wide) {
  std::string out;
  for (wchar_t c : wide) {
    auto cp = static_cast<char32_t>(c);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    velmo::text::append_utf8(out, cp);
  }
  return out;
}

// The description: the "en" record of a localised one, else its first record.
std::string profile_name(cmsHPROFILE profile) {
  cmsUInt32Number bytes =
      cmsGetProfileInfo(profile, cmsInfoDescription, "en", cmsNoCountry, nullptr, 0);
  std::wstring wide;
  if (bytes > 0) {
    wide.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    cmsGetProfileInfo(profile, cmsInfoDescription, "en", cmsNoCountry, wide.data(),
                      static_cast<cmsUInt32Number>(wide.size() * sizeof(wchar_t)));
  }
  std::string name = utf8_of(wide);
  std::size_t b = name.find_first_not_of('\0');
  name = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of('\0') - b + 1);
  name = std::string(velmo::text::trim(name));
  if (name.empty()) name = "an unnamed colour profile";
  return name;
}

// Every combination of eight levels per channel: 512 pixels.
std::vector<std::uint8_t> test_grid() {
  std::vector<std::uint8_t> grid;
  grid.reserve(512 * 3);
  for (int r = 0; r < 8; ++r)
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < 8; ++b) {
        grid.push_back(static_cast<std::uint8_t>(r * 255 / 7));
        grid.push_back(static_cast<std::uint8_t>(g * 255 / 7));
        grid.push_back(static_cast<std::uint8_t>(b * 255 / 7));
      }
  return grid;
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Decoding, converting and encoding
//-----------------------------------------------------------------------------------------------

std::string Colour::label() const {
  switch (kind) {
    case Kind::Untagged: return "untagged sRGB";
    case Kind::Srgb: return "sRGB (" + name + ")";
    case Kind::Converted: return "converted to sRGB from " + name;
  }
  return {};
}

Conversion::Conversion(std::string name, std::unique_ptr<Engine> engine)
    : name_(std::move(name)), engine_(std::move(engine)) {}
Conversion::Conversion(Conversion&&) noexcept = default;
Conversion& Conversion::operator=(Conversion&&) noexcept = default;
Conversion::~Conversion() = default;

velmo::Result<void, std::string> Conversion::apply(std::uint8_t* pixels,
                                                   std::size_t pixel_count) const {
  if (!engine_ || engine_->transform == nullptr)
    return velmo::Err("cannot convert from " + name_ + ": the transform is gone");
  // The transform reads from a buffer separate from the one it writes.
  std::vector<std::uint8_t> copy(pixels, pixels + pixel_count * 3);
  engine_->log.last.clear();
  const std::size_t chunk = std::size_t(1) << 24;  // keeps each call's count in 32 bits
  for (std::size_t done = 0; done < pixel_count; done += chunk) {
    std::size_t n = std::min(chunk, pixel_count - done);
    cmsDoTransform(engine_->transform, copy.data() + done * 3, pixels + done * 3,
                   static_cast<cmsUInt32Number>(n));
  }
  if (!engine_->log.last.empty())
    return velmo::Err("cannot convert from " + name_ + ": " + engine_->log.last);
  return {};
}

namespace {

// What a JPEG's header says of its colours: its embedded profile, and whether its samples are
// CMYK (or YCCK, which the decoder gives as CMYK).
struct Header {
  std::optional<std::string> icc;
  bool cmyk = false;
};

velmo::Result<Header, std::string> read_header(std::string_view jpeg, std::size_t limit) {
  auto out = std::make_unique<Header>();
  auto chunks = std::make_unique<IccChunks>();
  chunks->limit = limit;
  chunks->room = (limit - std::min(limit, jpeg.size())) / 3;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  install(err, false);
  cinfo.err = &err.pub;
  volatile bool header_read = false;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return velmo::Err(std::string(header_read || chunks->over ? "cannot read its colour profile: " : "not a JPEG: ") +
                      err.message);
  }
  start_reading(cinfo, err, jpeg);
  cinfo.client_data = chunks.get();
  jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 2, keep_icc_chunk);
  jpeg_read_header(&cinfo, TRUE);
  header_read = true;
  out->cmyk = cmyk_samples(cinfo);
  JOCTET* icc = nullptr;
  unsigned int length = 0;
  err.warning[0] = 0;
  if (jpeg_read_icc_profile(&cinfo, &icc, &length)) {
    out->icc.emplace(reinterpret_cast<const char*>(icc), length);
    std::free(icc);
  } else if (cinfo.marker_list != nullptr) {
    std::string reason = err.warning[0] != 0 ? err.warning : "the profile's chunks are incomplete";
    jpeg_destroy_decompress(&cinfo);
    return velmo::Err("cannot read its colour profile: " + reason);
  }
  jpeg_destroy_decompress(&cinfo);
  return std::move(*out);
}

}  // namespace

velmo::Result<std::optional<std::string>, std::string> embedded_profile(std::string_view jpeg,
                                                                        std::size_t limit) {
  auto header = read_header(jpeg, limit);
  if (!header) return velmo::Err(std::move(header).error());
  return std::move(header->icc);
}

namespace {

// A transform from the profile, its samples laid out as `format`, to sRGB (8-bit RGB), in an engine
// of its own, with the profile's name.
struct ToSrgb {
  std::string name;
  std::unique_ptr<Conversion::Engine> engine;
};

// Opens the profile in a context of the engine's own, made here, whose log keeps its messages and
// whose memory is held to the budget of a profile of its size.
velmo::Result<cmsHPROFILE, std::string> open_profile(Conversion::Engine& engine, const std::string& icc) {
  engine.memory.budget = engine_bytes(icc.size());
  engine.context = cmsCreateContext(budgeted_memory(), &engine);
  if (engine.context == nullptr)
    return velmo::Err(std::string("cannot read its colour profile: the colour engine did not start"));
  cmsSetLogErrorHandlerTHR(engine.context, log_handler);
  cmsHPROFILE profile =
      cmsOpenProfileFromMemTHR(engine.context, icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (profile == nullptr) return velmo::Err("cannot read its colour profile: " + engine_error(engine.log));
  return profile;
}

// The profile's name, read without building a transform.
velmo::Result<std::string, std::string> name_of_profile(const std::string& icc) {
  Conversion::Engine engine;
  auto profile = open_profile(engine, icc);
  if (!profile) return velmo::Err(std::move(profile).error());
  std::string name = profile_name(*profile);
  cmsCloseProfile(*profile);
  return name;
}

// Whether the engine would convert from the profile through its floating-point pipeline: the D2B0
// tag, which it takes before any other for the perceptual intent whenever the profile has one, in
// any version. What that costs has no bound the engine tells: it samples each curve of the
// pipeline at 4096 points as it reads it, through as many segments as the curve declares (a count
// its interface does not give), and the stages chain by the thousand and may widen to 15
// channels, each channel more doubling the work of a table. Reading the stages of 1,000 pairs of
// curve sets and matrices takes over half a second, before they could be counted, and preparing
// them 15 s, where a real CMYK profile takes some 40 ms. The other pipelines the engine reads (A2B0 as a lut8, lut16 or lutAtoB
// tag, or the curves and matrix of a matrix-shaper) come in a fixed form of at most five stages
// over the profile's own channels and cost what real profiles cost. No profile of real workflows
// carries a floating-point pipeline: one that does is treated as one that cannot convert.
bool takes_float_pipeline(cmsHPROFILE profile) { return cmsIsTag(profile, cmsSigDToB0Tag) != 0; }

velmo::Result<ToSrgb, std::string> to_srgb_from(const std::string& icc, cmsUInt32Number format) {
  auto engine = std::make_unique<Conversion::Engine>();
  auto opened = open_profile(*engine, icc);
  if (!opened) return velmo::Err(std::move(opened).error());
  cmsHPROFILE profile = *opened;
  std::string name = profile_name(profile);
  if (takes_float_pipeline(profile)) {
    cmsCloseProfile(profile);
    return velmo::Err("cannot convert from its colour profile (" + name +
                      "): its floating-point pipeline (D2B0) is not supported");
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(engine->context);
  engine->log.last.clear();
  if (srgb != nullptr)
    engine->transform = cmsCreateTransformTHR(engine->context, profile, format, srgb,
                                              TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(profile);
  if (srgb != nullptr) cmsCloseProfile(srgb);
  if (engine->transform == nullptr)
    return velmo::Err("cannot convert from its colour profile (" + name +
                      "): " + engine_error(engine->log));
  return ToSrgb{std::move(name), std::move(engine)};
}

}  // namespace

velmo::Result<Prepared, std::string> prepare(const std::optional<std::string>& icc) {
  if (!icc) return Prepared{Colour::untagged(), std::nullopt};
  auto made = to_srgb_from(*icc, TYPE_RGB_8);
  if (!made) return velmo::Err(std::move(made).error());
  std::string& name = made->name;
  Conversion::Engine& engine = *made->engine;

  static const std::vector<std::uint8_t> grid = test_grid();
  std::vector<std::uint8_t> out(grid.size(), 0);
  engine.log.last.clear();
  cmsDoTransform(engine.transform, grid.data(), out.data(), 512);
  if (!engine.log.last.empty())
    return velmo::Err("cannot convert from its colour profile (" + name + "): " + engine.log.last);
  int worst = 0;
  for (std::size_t i = 0; i < grid.size(); ++i)
    worst = std::max(worst, std::abs(int(grid[i]) - int(out[i])));
  if (worst <= 1) return Prepared{Colour::srgb(name), std::nullopt};
  return Prepared{Colour::converted(name), Conversion(name, std::move(made->engine))};
}

namespace {

// How CMYK samples become sRGB (YCCK ones too, which the decoder gives as CMYK): through the
// embedded profile when there is one, else by the plain formula R = 255 (1 - C)(1 - K), G with M
// and B with Y, on amounts of ink from 0 to 1. Adobe's programs store each amount inverted (255 for
// no ink), and say so with their marker.
struct FromCmyk {
  Colour colour;
  std::unique_ptr<Conversion::Engine> engine;  // none for the formula
  bool inverted = false;

  // Converts `count` pixels, four bytes each at `cmyk`, to three bytes each at `rgb`; the engine's
  // message when it failed.
  std::string convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t count) const {
    if (engine) {
      engine->log.last.clear();
      cmsDoTransform(engine->transform, cmyk, rgb, static_cast<cmsUInt32Number>(count));
      return engine->log.last;
    }
    for (std::size_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
      // What is left of white under the ink, out of 255.
      auto left = [&](int c) { return unsigned(inverted ? cmyk[c] : 255 - cmyk[c]); };
      const unsigned k = left(3);
      for (int c = 0; c < 3; ++c) rgb[c] = std::uint8_t((left(c) * k + 127) / 255);
    }
    return {};
  }
};

// How a CMYK picture's colours are named once decoded: untagged without a profile (the formula
// made them), else converted from the profile, by its name.
Colour cmyk_colour(const std::optional<std::string>& profile_name) {
  return profile_name ? Colour::converted(*profile_name) : Colour::untagged();
}

velmo::Result<FromCmyk, std::string> from_cmyk(const std::optional<std::string>& icc, bool inverted) {
  FromCmyk out;
  out.inverted = inverted;
  std::optional<std::string> name;
  if (icc) {
    auto made = to_srgb_from(*icc, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8);
    if (!made) return velmo::Err(std::move(made).error());
    name = std::move(made->name);
    out.engine = std::move(made->engine);
  }
  out.colour = cmyk_colour(name);
  return out;
}

}  // namespace

std::string over_limit(Size whole, std::size_t limit) {
  char text[160];
  std::snprintf(text, sizeof text, "an image of %ux%u pixels needs more than the %zu MiB allowed for decoding",
                unsigned(whole.width), unsigned(whole.height), limit >> 20);
  return text;
}

namespace {

std::uint64_t rgb_bytes(Size size) { return std::uint64_t(size.width) * size.height * 3; }

std::uint64_t round_up(std::uint64_t v, std::uint64_t step) { return (v + step - 1) / step * step; }

// What the decoder holds for the image at the scale set in `cinfo` (by
// jpeg_calc_output_dimensions): its tables and state, the rows it works in, and the
// coefficients of every block when the image comes in more than one scan.
std::uint64_t decoder_bytes(jpeg_decompress_struct& cinfo) {
  std::uint64_t bytes = std::uint64_t(512) << 10;
  // Each component's rows of samples with their context rows, and the upsampled rows: at most
  // 24 rows of the output's width (rounded up to whole blocks) per step of vertical sampling.
  bytes += (std::uint64_t(cinfo.output_width) + 64) * unsigned(cinfo.num_components) *
           unsigned(cinfo.max_v_samp_factor) * 24;
  if (jpeg_has_multiple_scans(&cinfo)) {
    // A progressive image, or one whose components come in scans of their own, keeps the 64
    // coefficients of every block until the last scan, at every scale of the output, with a
    // pointer to each row of blocks.
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& comp = cinfo.comp_info[c];
      const std::uint64_t rows = round_up(comp.height_in_blocks, unsigned(comp.v_samp_factor));
      bytes += rows * (round_up(comp.width_in_blocks, unsigned(comp.h_samp_factor)) * sizeof(JBLOCK) +
                       sizeof(JBLOCKROW));
    }
  }
  return bytes;
}

// How decode_with failed: the decoder's reason, or that of the profile of CMYK samples.
struct DecodeError {
  std::string reason;
  bool of_profile = false;  // the profile cannot be read, or made into a transform
};

// How far decode_with goes: through the refusals that need no profile alone, or on to the pixels.
enum class Until { refusals, pixels };

// Decodes as `decode` does. CMYK samples are brought to sRGB through a transform made from their
// embedded profile once every refusal that needs none has passed: a file that cannot be a picture
// costs nothing of what the profile would. How their colours are named goes to `cmyk_colour` when
// it is given. Until::refusals returns once those refusals have passed, its image empty.
velmo::Result<Decoded, DecodeError> decode_with(std::string_view jpeg, const DecodeBudget& budget,
                                                Colour* cmyk_colour, Until until = Until::pixels) {
  auto out = std::make_unique<Decoded>();
  auto rows = std::make_unique<std::vector<JSAMPROW>>();
  auto icc = std::make_unique<std::optional<std::string>>();  // of CMYK samples
  auto from = std::make_unique<std::optional<FromCmyk>>();    // made from it
  auto cmyk_rows = std::make_unique<std::vector<std::uint8_t>>();
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  install(err, true);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return velmo::Err(DecodeError{err.message});
  }
  start_reading(cinfo, err, jpeg);
  jpeg_read_header(&cinfo, TRUE);
  const Scans scans = read_scans(cinfo);
  // The decoder gives RGB from grey and YCbCr, and CMYK from CMYK and YCCK, which become RGB here
  // as they are read.
  const bool cmyk = cmyk_samples(cinfo);
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  if (cmyk) {
    auto read = embedded_profile(jpeg, budget.limit);
    if (!read) {
      jpeg_destroy_decompress(&cinfo);
      return velmo::Err(DecodeError{std::move(read).error(), true});
    }
    *icc = std::move(*read);
  }
  const std::uint64_t engine = icc->has_value() ? engine_bytes((*icc)->size()) : 0;
  out->whole = {cinfo.image_width, cinfo.image_height};
  // The rows of CMYK samples that one read gives, and the engine that converts them.
  auto cmyk_bytes = [&](Size size) -> std::uint64_t {
    if (!cmyk) return 0;
    return std::uint64_t(size.width) * 4 * kRowsPerCall + engine;
  };

  // The whole size when everything fits; else the largest reduced DCT scale that fits and still
  // gives the least size the caller needs (smaller scales give only smaller sizes).
  const Size least = budget.at_least ? budget.at_least(out->whole) : out->whole;
  unsigned eighths = 8;
  for (; eighths > 0; --eighths) {
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    const Size size{cinfo.output_width, cinfo.output_height};
    if (eighths < 8 && (size.width < least.width || size.height < least.height)) {
      eighths = 0;
      break;
    }
    const std::uint64_t after = budget.after ? budget.after(out->whole, size) : rgb_bytes(size);
    if (std::max(decoder_bytes(cinfo) + rgb_bytes(size) + cmyk_bytes(size), after) <= budget.limit) break;
  }
  if (eighths == 0) {
    jpeg_destroy_decompress(&cinfo);
    return velmo::Err(DecodeError{over_limit(out->whole, budget.limit)});
  }
  // The refusals in the order that `decode` gives (colour.h): the size, above; then the scans.
  check_passes(cinfo, err, scans);
  check_progression(cinfo, scans);
  check_data(cinfo, scans);
  if (until == Until::refusals) {
    jpeg_destroy_decompress(&cinfo);
    return std::move(*out);
  }
  if (cmyk) {
    auto made = from_cmyk(*icc, cinfo.saw_Adobe_marker);
    if (!made) {
      jpeg_destroy_decompress(&cinfo);
      return velmo::Err(DecodeError{std::move(made).error(), true});
    }
    from->emplace(std::move(*made));
    if (cmyk_colour != nullptr) *cmyk_colour = (*from)->colour;
    icc->reset();  // made into the transform
  }
  // The decoder refuses to hold more than what the pixels leave of the limit.
  const Size size{cinfo.output_width, cinfo.output_height};
  cinfo.mem->max_memory_to_use = static_cast<long>(
      budget.limit - std::min<std::uint64_t>(budget.limit, rgb_bytes(size) + cmyk_bytes(size)));
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != (cmyk ? 4 : 3)) {
    jpeg_destroy_decompress(&cinfo);
    return velmo::Err(DecodeError{"the decoder did not give RGB pixels"});
  }
  RgbImage& image = out->image;
  image.width = cinfo.output_width;
  image.height = cinfo.output_height;
  // The pixels grow by the rows about to be decoded, within room taken at once and left untouched
  // until then: data that runs out early is refused having filled no more than the rows before.
  image.pixels.reserve(std::size_t(image.width) * image.height * 3);
  const std::size_t stride = std::size_t(image.width) * 3;
  rows->resize(kRowsPerCall);
  if (cmyk) {
    cmyk_rows->resize(std::size_t(image.width) * 4 * kRowsPerCall);
    for (std::size_t i = 0; i < kRowsPerCall; ++i) (*rows)[i] = cmyk_rows->data() + i * image.width * 4;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    const unsigned int first = cinfo.output_scanline;
    const unsigned int want = std::min(kRowsPerCall, cinfo.output_height - first);
    image.pixels.resize((first + want) * stride);
    if (!cmyk) {
      for (unsigned int i = 0; i < want; ++i) (*rows)[i] = image.pixels.data() + (first + i) * stride;
      jpeg_read_scanlines(&cinfo, rows->data(), want);
      continue;
    }
    const unsigned int got = jpeg_read_scanlines(&cinfo, rows->data(), want);
    const std::string failed =
        (*from)->convert(cmyk_rows->data(), image.pixels.data() + first * stride, std::size_t(got) * image.width);
    if (!failed.empty()) {
      jpeg_destroy_decompress(&cinfo);
      return velmo::Err(DecodeError{"cannot convert from " + (*from)->colour.name + ": " + failed});
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return std::move(*out);
}

}  // namespace

velmo::Result<Decoded, std::string> decode(std::string_view jpeg, const DecodeBudget& budget) {
  auto decoded = decode_with(jpeg, budget, nullptr);
  if (!decoded) return velmo::Err(std::move(decoded.error().reason));
  return std::move(*decoded);
}

std::size_t conversion_bytes(Size size, std::size_t profile_bytes) {
  // The copy of the pixels the transform reads from, and the engine's budget.
  return static_cast<std::size_t>(rgb_bytes(size) + engine_bytes(profile_bytes));
}

velmo::Result<RgbImage, std::string> decode(std::string_view jpeg) {
  auto decoded = decode(jpeg, DecodeBudget{});
  if (!decoded) return velmo::Err(std::move(decoded).error());
  return std::move(decoded->image);
}

velmo::Result<Colour, std::string> to_srgb_in_place(std::string_view jpeg, RgbImage& image) {
  auto header = read_header(jpeg, kDecodeLimit);
  if (!header) return velmo::Err(std::move(header).error());
  // CMYK samples were brought to sRGB as they were decoded, through the profile's transform when
  // it has one: only its name is needed here.
  if (header->cmyk) {
    std::optional<std::string> name;
    if (header->icc) {
      auto named = name_of_profile(*header->icc);
      if (!named) return velmo::Err(std::move(named).error());
      name = std::move(*named);
    }
    return cmyk_colour(name);
  }
  auto prepared = prepare(header->icc);
  header->icc.reset();  // the engine holds what it needs of it
  if (!prepared) return velmo::Err(std::move(prepared).error());
  if (prepared->conversion) {
    auto applied = prepared->conversion->apply(image);
    if (!applied) return velmo::Err(std::move(applied).error());
  }
  return prepared->colour;
}

velmo::Result<SrgbJpeg, std::string> to_srgb(std::string jpeg) {
  auto header = read_header(jpeg, kDecodeLimit);
  if (!header) return velmo::Err(std::move(header).error());
  // RGB samples without a profile are used as they are.
  if (!header->cmyk && !header->icc) return SrgbJpeg{std::move(jpeg), Colour::untagged()};
  // An export keeps its whole size: the pixels and, beside RGB ones, what converting them holds.
  DecodeBudget budget;
  const std::size_t rgb_profile = header->cmyk ? 0 : header->icc->size();
  budget.after = [cmyk = header->cmyk, rgb_profile](Size, Size decoded) {
    return static_cast<std::size_t>(rgb_bytes(decoded)) + (cmyk ? 0 : conversion_bytes(decoded, rgb_profile));
  };
  auto not_decoded = [](DecodeError& e) {
    return velmo::Err(e.of_profile ? std::move(e.reason) : "does not decode: " + e.reason);
  };
  // RGB samples are refused as `decode` refuses them before their profile is prepared; those whose
  // profile behaves as sRGB are then used as they are. CMYK ones are always decoded, which brings
  // them to sRGB through their profile, and written afresh as RGB.
  std::optional<Conversion> conversion;
  Colour colour;
  if (!header->cmyk) {
    auto checked = decode_with(jpeg, budget, nullptr, Until::refusals);
    if (!checked) return not_decoded(checked.error());
    auto prepared = prepare(header->icc);
    header->icc.reset();  // the engine holds what it needs of it
    if (!prepared) return velmo::Err(std::move(prepared).error());
    if (!prepared->conversion) return SrgbJpeg{std::move(jpeg), prepared->colour};
    colour = prepared->colour;
    conversion = std::move(prepared->conversion);
  }
  auto decoded = decode_with(jpeg, budget, header->cmyk ? &colour : nullptr);
  if (!decoded) return not_decoded(decoded.error());
  RgbImage& image = decoded->image;
  if (conversion) {
    auto applied = conversion->apply(image);
    if (!applied) return velmo::Err(std::move(applied).error());
  }
  auto encoded = encode(image);
  if (!encoded) return velmo::Err(std::move(encoded).error());
  return SrgbJpeg{std::move(*encoded), colour};
}

velmo::Result<std::string, std::string> encode(const RgbImage& image) {
  auto bytes = encode_at(image, 90);
  if (!bytes) return velmo::Err("cannot encode the image: " + bytes.error());
  return bytes;
}

velmo::Result<std::string, std::string> encode_at(const RgbImage& image, int quality) {
  if (image.pixels.size() != std::size_t(image.width) * image.height * 3)
    return velmo::Err(std::string("the pixels do not match its size"));
  struct Destination {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
  };
  auto dest = std::make_unique<Destination>();
  jpeg_compress_struct cinfo;
  ErrorManager err;
  install(err, false);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(dest->buffer);
    return velmo::Err(std::string(err.message));
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &dest->buffer, &dest->size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  cinfo.optimize_coding = FALSE;
  cinfo.restart_interval = 0;
  cinfo.write_JFIF_header = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(image.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row[kRowsPerCall];
    const unsigned int n = std::min(kRowsPerCall, cinfo.image_height - cinfo.next_scanline);
    for (unsigned int i = 0; i < n; ++i)
      row[i] = const_cast<JSAMPLE*>(image.pixels.data() + (cinfo.next_scanline + i) * stride);
    jpeg_write_scanlines(&cinfo, row, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(dest->buffer), dest->size);
  std::free(dest->buffer);
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Resizing
//-----------------------------------------------------------------------------------------------

namespace {

// The source pixels one output coordinate weighs at most: the triangle's radius is one source
// pixel, widened by the downscale factor.
std::uint32_t tap_width(std::uint32_t src, std::uint32_t dst) {
  const double scale = std::max(double(src) / double(dst), 1.0);
  return static_cast<std::uint32_t>(std::ceil(scale * 2)) + 2;
}

// The taps of one output coordinate: first source index and normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `width` floats per output coordinate
  std::uint32_t width = 0;
};

std::uint64_t taps_bytes(std::uint32_t src, std::uint32_t dst) {
  const std::uint64_t width = tap_width(src, dst);
  return std::uint64_t(dst) * (2 * sizeof(std::uint32_t) + width * sizeof(float)) + width * sizeof(double);
}

Taps make_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const double ratio = double(src) / double(dst);
  const double scale = std::max(ratio, 1.0);
  const double support = scale;
  t.width = tap_width(src, dst);
  t.first.resize(dst);
  t.count.resize(dst);
  t.weights.assign(std::size_t(dst) * t.width, 0.0f);
  std::vector<double> w(t.width);
  for (std::uint32_t o = 0; o < dst; ++o) {
    const double centre = (o + 0.5) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(centre - support));
    auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    left = std::clamp<std::int64_t>(left, 0, std::int64_t(src) - 1);
    right = std::clamp<std::int64_t>(right, left + 1, std::int64_t(src));
    right = std::min<std::int64_t>(right, left + t.width);
    double sum = 0;
    std::uint32_t n = 0;
    for (std::int64_t i = left; i < right; ++i, ++n) {
      double d = std::abs((double(i) + 0.5 - centre) / scale);
      w[n] = d < 1.0 ? 1.0 - d : 0.0;
      sum += w[n];
    }
    t.first[o] = static_cast<std::uint32_t>(left);
    t.count[o] = n;
    float* out = &t.weights[std::size_t(o) * t.width];
    for (std::uint32_t k = 0; k < n; ++k) out[k] = static_cast<float>(sum > 0 ? w[k] / sum : 1.0 / n);
  }
  return t;
}

std::uint8_t to_byte(float v) {
  v = std::round(v);
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Resizes pixels of C channels, each channel alone. The horizontal pass fills a ring of as many
// rows as one output row can span, each source row computed once, as the vertical pass reaches
// it.
template <unsigned C>
void resample(const RowSource& row, Size from, Size to, std::uint8_t* out) {
  const Taps h = make_taps(from.width, to.width);
  const Taps v = make_taps(from.height, to.height);
  const std::size_t stride = std::size_t(to.width) * C;
  const std::size_t ring_rows = std::min<std::size_t>(v.width, from.height);
  std::vector<float> ring(ring_rows * stride);
  std::int64_t computed = -1;  // the last source row in the ring
  auto mid_row = [&](std::uint32_t y) -> const float* {
    while (computed < std::int64_t(y)) {
      const std::uint32_t sy = static_cast<std::uint32_t>(++computed);
      const std::uint8_t* src = row(sy);
      float* o = ring.data() + (sy % ring_rows) * stride;
      for (std::uint32_t x = 0; x < to.width; ++x) {
        const float* w = &h.weights[std::size_t(x) * h.width];
        const std::uint8_t* p = src + std::size_t(h.first[x]) * C;
        float sum[C] = {};
        for (std::uint32_t k = 0; k < h.count[x]; ++k, p += C)
          for (unsigned c = 0; c < C; ++c) sum[c] += w[k] * p[c];
        for (unsigned c = 0; c < C; ++c) o[std::size_t(x) * C + c] = sum[c];
      }
    }
    return ring.data() + (y % ring_rows) * stride;
  };

  // Vertical pass, one output row at a time.
  std::vector<float> acc(stride);
  for (std::uint32_t y = 0; y < to.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &v.weights[std::size_t(y) * v.width];
    for (std::uint32_t k = 0; k < v.count[y]; ++k) {
      const float* src = mid_row(v.first[y] + k);
      const float wk = w[k];
      for (std::size_t i = 0; i < stride; ++i) acc[i] += wk * src[i];
    }
    std::uint8_t* dst = out + std::size_t(y) * stride;
    for (std::size_t i = 0; i < stride; ++i) dst[i] = to_byte(acc[i]);
  }
}

}  // namespace

void resize_rows(const RowSource& row, unsigned channels, Size from, Size to, std::uint8_t* out) {
  if (to.width == 0 || to.height == 0 || from.width == 0 || from.height == 0) return;
  if (channels == 4)
    resample<4>(row, from, to, out);
  else
    resample<3>(row, from, to, out);
}

std::size_t resize_bytes(Size from, Size to, unsigned channels) {
  if (to.width == 0 || to.height == 0 || from.width == 0 || from.height == 0) return 0;
  const std::uint64_t ring_rows = std::min<std::uint64_t>(tap_width(from.height, to.height), from.height);
  const std::uint64_t row = std::uint64_t(to.width) * channels * sizeof(float);
  return static_cast<std::size_t>(taps_bytes(from.width, to.width) + taps_bytes(from.height, to.height) +
                                  ring_rows * row + row);
}

RgbImage resize_triangle(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
  if (width == image.width && height == image.height) return image;
  RgbImage result(width, height);
  const std::size_t stride = std::size_t(image.width) * 3;
  resize_rows([&](std::uint32_t y) { return image.pixels.data() + std::size_t(y) * stride; }, 3,
              {image.width, image.height}, {width, height}, result.pixels.data());
  return result;
}

RgbImage resize_triangle(const RgbImage& image, std::uint32_t left, std::uint32_t top,
                         std::uint32_t window_width, std::uint32_t window_height,
                         std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || window_width == 0 || window_height == 0)
    return RgbImage(width, height);
  const std::uint8_t* data = image.at(left, top);
  const std::size_t stride = std::size_t(image.width) * 3;
  if (width == window_width && height == window_height) {
    RgbImage copy(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::copy(data + y * stride, data + y * stride + std::size_t(width) * 3, copy.at(0, y));
    }
    return copy;
  }
  RgbImage result(width, height);
  resize_rows([&](std::uint32_t y) { return data + std::size_t(y) * stride; }, 3,
              {window_width, window_height}, {width, height}, result.pixels.data());
  return result;
}

}  // namespace velmo_core::colour
