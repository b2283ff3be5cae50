// Images and colour profiles made by tests: pictures of pixels; JPEGs, sequential or progressive,
// coded with Huffman tables (standard or made for the picture) or arithmetically, with or without
// an embedded ICC profile, CMYK and YCCK ones, and damaged or costly ones (a progression of many
// scans, a frame declaring more than its scans hold, scans of zero coefficients alone, scans
// reordered or left out, data cut off inside a scan or replaced); PNGs whose image data inflates
// past their rows; and profiles built with the colour engine (sRGB, a wide-gamut one, a CMYK one,
// custom descriptions, a floating-point pipeline of chained stages) and ones whose tag declares far
// more than it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmo_core/rgb.h"

namespace velmo::testing::images {

// A smooth, colourful test picture (gradients with some saturated patches).
velmo_core::RgbImage picture(std::uint32_t width, std::uint32_t height);
// One colour everywhere.
velmo_core::RgbImage flat(std::uint32_t width, std::uint32_t height, std::uint8_t r,
                          std::uint8_t g, std::uint8_t b);

// How a JPEG's frame lays out its scans: sequential (each scan carries every coefficient of the
// blocks of its components; here one scan of them all) or progressive (libjpeg's own progression:
// the DC coefficients of every component first, then the AC coefficients and their refinements).
enum class Frame { sequential, progressive };
// How its scans code the coefficients: with Huffman codes from the JPEG standard's tables, with
// Huffman codes from tables made for the picture (libjpeg's optimised coding), or arithmetically.
enum class Coding { huffman, optimised_huffman, arithmetic };

// A baseline JPEG (quality 90), with the profile embedded as APP2 chunks when given.
std::string jpeg(const velmo_core::RgbImage& image,
                 const std::optional<std::string>& icc = std::nullopt, int quality = 90);

// A progressive JPEG (quality 90, libjpeg's default sampling: chroma halved both ways).
std::string progressive_jpeg(const velmo_core::RgbImage& image);
// A JPEG of the picture (quality 90, chroma halved both ways) laid out and coded as given.
std::string coded_jpeg(const velmo_core::RgbImage& image, Frame frame, Coding coding);
// How a flat JPEG stores its grey: as one component, or as luma and chroma (halved both ways) in
// one scan of the three or, in a sequential frame, in a scan of its own for each.
enum class Components { grey, colour, scan_each };
// A JPEG of width x height grey pixels all at 128 (quality 90), laid out and coded as given, with a
// restart marker after every `restart_rows` rows of blocks when that is not 0. Every block's DC
// coefficient is that of the one before: with optimised Huffman tables, a sequential one spends
// exactly two bits on each block (a code of a bit for the DC difference, one for the end of block),
// the least any Huffman-coded sequential picture spends, and a progressive one's first DC scan a
// bit; the data of each scan, and of each restart interval, is padded to whole bytes.
std::string flat_grey_jpeg(std::uint32_t width, std::uint32_t height, Frame frame, Coding coding,
                           unsigned restart_rows = 0, Components components = Components::grey);
// A JPEG of width x height pixels all of one CMYK colour, its four samples as stored: written as
// YCCK or CMYK, with Adobe's marker or without it (YCCK always has it), and with the profile
// embedded when given.
std::string cmyk_jpeg(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> stored,
                      bool ycck, bool adobe_marker, const std::optional<std::string>& icc = std::nullopt);

// A progressive JPEG of `scans` scans (at least its own ten): its last scan, of the luma alone,
// repeated, each repeat sending again coefficient bits already complete, an inconsistent
// progression on which libjpeg warns and decodes on. A few bytes a scan for a flat picture,
// however large; only a flat picture's decodes, as another's repeats need bits that the scan
// sent once leaves out, and its data runs out.
std::string many_scans_jpeg(const velmo_core::RgbImage& image, int scans);
// A JPEG whose frame header declares width x height while its scans hold the blocks of a 16 x 16
// picture only, closed by the end-of-image marker: well under a kilobyte, and its data runs out
// inside its first scan once the size passes 16 x 16.
std::string declaring_jpeg(std::uint16_t width, std::uint16_t height, bool progressive = false);
// The JPEG with its frame header declaring width x height, its scans left as they were.
std::string redeclared(const std::string& jpeg, std::uint16_t width, std::uint16_t height);
// One scan of a JPEG made by `zero_scans_jpeg`: a component (0 the luma) and the first and last of
// the coefficients it carries: 1 to 63 for AC coefficients, or 0 and 0 for the first DC scan of
// the component, which holds no data at all (its data runs out at its first block).
struct ZeroScan {
  int component;
  int first;
  int last;
};
// A progressive JPEG of width x height, grey or colour with its chroma halved both ways, whose
// scans are these, every coefficient zero: an AC scan takes a few bits for each run of up to 32,767
// blocks, so that a few hundred bytes declare any size; a DC scan takes none. Without DC scans,
// the decoder only warns of AC scans alone, and gives a grey picture.
std::string zero_scans_jpeg(std::uint16_t width, std::uint16_t height, bool colour,
                            const std::vector<ZeroScan>& scans);
// The 96 AC scans of one chroma coefficient each (1 to 48 of the blue chroma, then of the red) of a
// colour `zero_scans_jpeg`: 96 passes over the chroma's blocks, 16 over the picture's.
std::vector<ZeroScan> chroma_coefficient_scans();
// The JPEG with the scans at these places among its own (0 its first), in this order, and no other.
std::string with_scans(const std::string& jpeg, const std::vector<int>& scans);
// The data of the JPEG's scan at this place (0 its first): the bytes after its header up to the
// marker that ends it, its restart markers among them.
std::string scan_data(const std::string& jpeg, int scan);
// The JPEG with that data of its scan at this place replaced by `data`, all else as it was.
std::string with_scan_data(const std::string& jpeg, int scan, const std::string& data);
// The JPEG cut inside the data of its first scan, after `kept` bytes of it (a third of it when not
// given), the end-of-image marker put after: a real picture whose data stops inside a scan, as a
// file cut off and closed again.
std::string cut_in_scan(const std::string& jpeg, std::optional<std::size_t> kept = std::nullopt);

// A PNG of width x height transparent black pixels (8-bit RGBA) whose image data inflates to
// `inflated` zero bytes: the rows (a filter byte and four bytes a pixel each) and, past them, the
// rest. One compressed MiB of zeros repeated: 4 GiB in about 4 MB, made at once.
std::string inflating_png(std::uint32_t width, std::uint32_t height, std::uint64_t inflated);

// The engine's own sRGB profile, with the given description.
std::string srgb_profile(const std::string& description = "sRGB IEC61966-2.1");
// A wide-gamut RGB profile (ProPhoto-like primaries, gamma 1.8, D50) named as given.
std::string wide_gamut_profile(const std::string& description = "Wide Gamut Test RGB");
// A CMYK profile (C, M, Y and K as amounts of ink) whose colours are those of the plain formula
// R = 255 (1 - C)(1 - K), G with M, B with Y, with red and blue exchanged: a conversion through it
// is told apart from one by the formula. Exact at the corners of its grid (each amount 0 or 1).
std::string cmyk_profile(const std::string& description);
// An RGB or CMYK profile whose only pipeline is a floating-point one (a D2B0 tag) of `pairs` pairs
// of a curve set and a matrix, each doing nothing, then a matrix to XYZ; or, when `beside` is given,
// the profile `beside` (of the same colour space) with that pipeline added to its own.
std::string chained_profile(bool cmyk, int pairs, const std::string& description,
                            const std::optional<std::string>& beside = std::nullopt);
// What a profile made by `declaring_profile` declares of one of its tags, and holds none of.
enum class Declares {
  a_to_b_grid,          // its A2B0, of the form lutAtoB: its grid, `count` points a side
  lut16_grid,           // its A2B0, of the form lut16: the same
  description_records,  // its description, localised: `count` records
};
// The RGB or CMYK profile with that tag replaced by one of a few dozen bytes that declares it, put
// at its end (an A2B0 added where it had none, which the colour engine then takes before its other
// pipelines): a grid over the profile's channels to `outputs` channels of 16 bits each, or records
// of 12 bytes each.
std::string declaring_profile(const std::string& profile, Declares what, std::uint32_t count,
                              std::uint8_t outputs = 3);
// An RGB profile whose A2B0 is a whole 8-bit table (lut8) of `points` a side (a grey of each
// point's mean), named as given: some 3 x points^3 bytes (14.7 MB at 170, as large as a JPEG's
// profile comes).
std::string table_profile(int points, const std::string& description);
// sRGB whose red channel maps grid level 36 to the colour of level 38 (a two-level error).
std::string nudged_srgb_profile();
// An sRGB profile whose description holds these (language, text) records, in order.
std::string srgb_profile_localised(const std::vector<std::pair<std::string, std::string>>& records);
// An sRGB profile whose description is the given raw text (may hold NULs or be only spaces).
std::string srgb_profile_raw_description(const std::string& text);

// The bytes of a file.
std::string read_file(const std::string& path);

}  // namespace velmo::testing::images
