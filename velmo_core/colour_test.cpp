#include "velmo_core/colour.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/peak_memory.h"
#include "testing/test_images.h"

namespace velmo_core::colour {
namespace {

namespace img = velmo::testing::images;

TEST(Colour, Labels) {
  EXPECT_EQ(Colour::untagged().label(), "untagged sRGB");
  EXPECT_EQ(Colour::srgb("sRGB IEC61966-2.1").label(), "sRGB (sRGB IEC61966-2.1)");
  EXPECT_EQ(Colour::converted("Wide").label(), "converted to sRGB from Wide");
}

TEST(Colour, UntaggedJpegIsReturnedUntouched) {
  std::string bytes = img::jpeg(img::picture(40, 30));
  auto icc = embedded_profile(bytes);
  ASSERT_TRUE(icc);
  EXPECT_FALSE(icc->has_value());
  auto out = to_srgb(bytes);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->colour, Colour::untagged());
  EXPECT_EQ(out->jpeg, bytes);
}

TEST(Colour, EmbeddedProfileRoundTrips) {
  std::string profile = img::wide_gamut_profile();
  auto icc = embedded_profile(img::jpeg(img::picture(16, 16), profile));
  ASSERT_TRUE(icc) << icc.error();
  ASSERT_TRUE(icc->has_value());
  EXPECT_EQ(**icc, profile);
}

// The JPEG with APP2 markers put in after its start, of 65,533 bytes each and `bytes` in all,
// each beginning with `tag`.
std::string with_app2_markers(const std::string& jpeg, std::size_t bytes, const std::string& tag) {
  std::string marker = "\xFF\xE2\xFF\xFF" + tag;
  marker.resize(2 + 0xFFFF, 'x');
  std::string markers;
  for (std::size_t n = 0; n < bytes / (0xFFFF - 2); ++n) markers += marker;
  return jpeg.substr(0, 2) + markers + jpeg.substr(2);
}

// Of the APP2 markers, only those that begin "ICC_PROFILE" are kept while the profile is read:
// 32 MiB of others (XMP, say) beside a profile take no memory, and the profile is still found.
// What the profile's chunks take counts against the limit, with the profile joined from them.
TEST(Colour, OnlyTheProfilesChunksAreKept) {
  constexpr std::int64_t MiB = std::int64_t(1) << 20;
  const std::string xmp("http://ns.adobe.com/xap/1.0/\0", 29);
  std::string bytes =
      with_app2_markers(img::jpeg(img::picture(64, 48), img::wide_gamut_profile("Wide")), 32 * MiB, xmp);
  std::int64_t peak = 0;
  velmo::Result<SrgbJpeg, std::string> srgb = velmo::Err(std::string());
  {
    velmo::testing::PeakMemory memory;
    srgb = to_srgb(std::move(bytes));
    peak = memory.peak();
  }
  ASSERT_TRUE(srgb) << srgb.error();
  EXPECT_EQ(srgb->colour, Colour::converted("Wide"));
  EXPECT_LE(peak, 4 * MiB);

  // 4 MiB of chunks numbered as one profile's: kept, joined and copied, they pass 8 MiB.
  std::string chunks;
  constexpr int kCount = 64;
  for (int n = 1; n <= kCount; ++n) {
    std::string chunk = std::string("ICC_PROFILE\0", 12) + char(n) + char(kCount);
    chunk.resize(0xFFFF - 2, 'x');
    chunks += "\xFF\xE2\xFF\xFF" + chunk;
  }
  const std::string jpeg = img::jpeg(img::picture(64, 48));
  const std::string tagged = jpeg.substr(0, 2) + chunks + jpeg.substr(2);
  velmo::Result<std::optional<std::string>, std::string> icc = velmo::Err(std::string());
  {
    velmo::testing::PeakMemory memory;
    icc = embedded_profile(tagged, 8 * MiB);
    peak = memory.peak();
  }
  ASSERT_FALSE(icc);
  EXPECT_EQ(icc.error(), "cannot read its colour profile: its chunks need more than the 8 MiB allowed for decoding");
  EXPECT_LE(peak, 8 * MiB);
  // Within the limit, they are joined as the profile.
  auto joined = embedded_profile(tagged);
  ASSERT_TRUE(joined) << joined.error();
  ASSERT_TRUE(joined->has_value());
  EXPECT_EQ((*joined)->size(), std::size_t(kCount) * (0xFFFF - 2 - 14));
}

TEST(Colour, SrgbDecisionOnTheGrid) {
  auto srgb = prepare(img::srgb_profile("My sRGB"));
  ASSERT_TRUE(srgb) << srgb.error();
  EXPECT_EQ(srgb->colour, Colour::srgb("My sRGB"));
  EXPECT_FALSE(srgb->conversion.has_value());

  // Two levels off at one channel of one grid colour is enough to convert.
  auto nudged = prepare(img::nudged_srgb_profile());
  ASSERT_TRUE(nudged) << nudged.error();
  EXPECT_EQ(nudged->colour, Colour::converted("Nudged sRGB"));
  ASSERT_TRUE(nudged->conversion.has_value());

  auto wide = prepare(img::wide_gamut_profile("Wide"));
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->colour, Colour::converted("Wide"));
}

TEST(Colour, ProfileNames) {
  struct Case {
    std::string profile;
    std::string name;
  } cases[] = {
      {img::srgb_profile_raw_description(""), "an unnamed colour profile"},
      {img::srgb_profile_raw_description("   "), "an unnamed colour profile"},
      {img::srgb_profile_raw_description("  Display P3 \t"), "Display P3"},
      {img::srgb_profile_localised({{"de", "Deutsch"}, {"en", "English"}}), "English"},
      {img::srgb_profile_localised({{"de", "Deutsch"}, {"fr", "Francais"}}), "Deutsch"},
  };
  for (const auto& c : cases) {
    auto p = prepare(c.profile);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->colour.name, c.name);
  }
}

TEST(Colour, BadInputs) {
  auto garbage = to_srgb(std::string("hello, not a picture"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().rfind("not a JPEG: ", 0), 0u) << garbage.error();
  RgbImage image(2, 2);
  auto in_place = to_srgb_in_place("hello", image);
  ASSERT_FALSE(in_place);
  EXPECT_EQ(in_place.error().rfind("not a JPEG: ", 0), 0u) << in_place.error();

  auto bad_profile = prepare(std::string("not an ICC profile at all, really"));
  ASSERT_FALSE(bad_profile);
  EXPECT_EQ(bad_profile.error().rfind("cannot read its colour profile: ", 0), 0u);
}

TEST(Colour, WideGamutJpegIsConvertedAndLosesItsProfile) {
  // A saturated red in ProPhoto lies outside sRGB: after conversion red is clipped high.
  RgbImage pic = img::flat(32, 24, 200, 60, 60);
  std::string bytes = img::jpeg(pic, img::wide_gamut_profile("Wide"));
  auto out = to_srgb(bytes);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->colour, Colour::converted("Wide"));
  auto icc = embedded_profile(out->jpeg);
  ASSERT_TRUE(icc);
  EXPECT_FALSE(icc->has_value());
  auto decoded = decode(out->jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 32u);
  EXPECT_EQ(decoded->height, 24u);
  EXPECT_GT(decoded->at(5, 5)[0], 240);

  RgbImage in_place = *decode(bytes);
  auto colour = to_srgb_in_place(bytes, in_place);
  ASSERT_TRUE(colour);
  EXPECT_EQ(*colour, Colour::converted("Wide"));
  EXPECT_GT(in_place.at(5, 5)[0], 240);
}

TEST(Colour, EncodeSizes) {
  for (auto [w, h] : {std::pair{1u, 1u}, {9u, 9u}, {65500u, 1u}}) {
    RgbImage pic = img::flat(w, h, 10, 200, 90);
    auto out = encode(pic);
    ASSERT_TRUE(out) << w << "x" << h << ": " << out.error();
    auto back = decode(*out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_NEAR(back->at(w - 1, h - 1)[1], 200, 2);
  }
  for (auto [w, h] : {std::pair{0u, 5u}, {1u, 65536u}}) {
    auto out = encode(RgbImage(w, h));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind("cannot encode the image: ", 0), 0u) << out.error();
  }
}

TEST(Colour, EncodeIsBaselineWithoutSubsampling) {
  auto out = encode(img::picture(9, 9));
  ASSERT_TRUE(out);
  const std::string& j = *out;
  // JFIF APP0 right after SOI, a SOF0 with three 1x1 components, no APP2.
  ASSERT_GE(j.size(), 20u);
  EXPECT_EQ(j.substr(6, 5), std::string("JFIF\0", 5));
  auto sof = j.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(j[sof + 9]), 3);  // components
  for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<unsigned char>(j[sof + 11 + 3 * c]), 0x11);
  EXPECT_EQ(j.find("ICC_PROFILE"), std::string::npos);
  EXPECT_EQ(j.substr(j.size() - 2), "\xFF\xD9");
}

// Data that runs out is a failure, not grey blocks, whether the file ends early or a marker comes
// while a scan still needs data; to_srgb, which decodes what it converts, says so too. Bytes that
// stray before a marker, as some files carry, are passed over.
TEST(Colour, DecodeRefusesCutOffData) {
  const std::string whole = img::jpeg(img::picture(64, 64));
  constexpr char kEnded[] = "Premature end of JPEG file";
  constexpr char kMarker[] = "Corrupt JPEG data: premature end of data segment";
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"cut off", whole.substr(0, whole.size() / 2), kEnded},
      {"cut inside its scan, an end marker after", img::cut_in_scan(whole), kMarker},
      {"progressive, cut inside its first scan", img::cut_in_scan(img::progressive_jpeg(img::picture(64, 64))),
       kMarker},
      {"CMYK, cut inside its scan", img::cut_in_scan(img::cmyk_jpeg(64, 64, {0, 128, 64, 32}, false, true)), kMarker},
      {"declaring 32 x 32, holding 16 x 16", img::declaring_jpeg(32, 32), kMarker},
      {"the same, progressive", img::declaring_jpeg(32, 32, true), kMarker},
  };
  for (const Case& c : cases) {
    auto decoded = decode(c.bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
  }
  auto srgb = to_srgb(img::cut_in_scan(img::jpeg(img::picture(64, 64), img::wide_gamut_profile("Wide"))));
  ASSERT_FALSE(srgb);
  EXPECT_EQ(srgb.error(), std::string("does not decode: ") + kMarker);

  const std::size_t frame = whole.find("\xFF\xC0");
  auto stray = decode(whole.substr(0, frame) + "\x12\x34\x56" + whole.substr(frame));
  ASSERT_TRUE(stray) << stray.error();
  EXPECT_EQ(stray->pixels, decode(whole)->pixels);

  // Refused, a few hundred bytes declaring 8000 x 8000 leave untouched the 192 MB their pixels
  // or their coefficients would take.
  for (bool progressive : {false, true}) {
    const std::string declaring = img::declaring_jpeg(8000, 8000, progressive);
    const std::int64_t resident = velmo::testing::peak_resident([&] { (void)decode(declaring); });
    EXPECT_GE(resident, 0) << progressive;
    EXPECT_LT(resident, std::int64_t(64) << 20) << progressive;
  }
}

// Each scan of a JPEG in several scans visits every block of the components it names, however few
// bytes it takes, and the decoder reads them all before it gives the first row. In all they may
// visit the picture's blocks 16 times over; past that the JPEG is refused from its scans' headers,
// before the decoder allocates the coefficients of its blocks. libjpeg's own progression of a
// picture whose colour is halved both ways visits them 5 1/3 times, and each repeat of its last
// scan, of the luma alone (4 blocks of every 6), 2/3 of a time more: 26 scans make 16 times.
TEST(Colour, ScansVisitingTheBlocksMoreThan16TimesAreRefused) {
  const RgbImage small = img::flat(64, 48, 90, 140, 200);
  const std::string refusal = "the image has more than 16 passes over its blocks";
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  } cases[] = {
      {"ten scans", img::progressive_jpeg(small), true},
      {"26 scans", img::many_scans_jpeg(small, 26), true},
      {"27 scans", img::many_scans_jpeg(small, 27), false},
      {"10,000 scans of 2048 x 2048", img::many_scans_jpeg(img::flat(2048, 2048, 90, 140, 200), 10000), false},
  };
  for (const Case& c : cases) {
    auto decoded = decode(c.bytes);
    if (c.decodes) {
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
      EXPECT_EQ(decoded->width, 64u) << c.name;
    } else {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), refusal) << c.name;
    }
  }
  // 27 scans of 2048 x 2048, whose coefficients take 12 MiB: few enough for a cap on the count of
  // scans, and refused before the decoder holds them.
  const std::string large = img::many_scans_jpeg(img::flat(2048, 2048, 90, 140, 200), 27);
  std::int64_t peak = 0;
  velmo::Result<RgbImage, std::string> decoded = velmo::Err(std::string());
  {
    velmo::testing::PeakMemory memory;
    decoded = decode(large);
    peak = memory.peak();
  }
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), refusal);
  EXPECT_LT(peak, std::int64_t(2) << 20);
}

// As a thumbnail takes a JPEG: at any reduced scale, so that the blocks' coefficients decide.
DecodeBudget any_scale() {
  DecodeBudget budget;
  budget.at_least = [](Size) { return Size{1, 1}; };
  return budget;
}

// A JPEG to be refused with this text before the decoder allocates its blocks or its pixels.
struct Refusal {
  const char* name;
  std::string bytes;
  std::string error;
};

// Decoded as a thumbnail, the JPEG is refused with its text, holding under 2 MiB on the way.
void expect_refused_early(const Refusal& r) {
  SCOPED_TRACE(r.name);
  std::int64_t peak = 0;
  velmo::Result<Decoded, std::string> decoded = velmo::Err(std::string());
  {
    velmo::testing::PeakMemory memory;
    decoded = decode(r.bytes, any_scale());
    peak = memory.peak();
  }
  ASSERT_FALSE(decoded) << "decoded to " << decoded->image.width << "x" << decoded->image.height;
  EXPECT_EQ(decoded.error(), r.error);
  EXPECT_LT(peak, std::int64_t(2) << 20);
}

constexpr char kOutOfOrder[] = "the image has a scan of a component before that component's first DC scan";

// A JPEG is refused for the first check it fails, in the order that `decode` gives (colour.h).
// Each of these JPEGs fails its own check and every one after it.
TEST(Colour, RefusalsComeInOneOrder) {
  const std::vector<img::ZeroScan> seventeen(17, {0, 1, 63});
  const Refusal cases[] = {
      {"size", img::zero_scans_jpeg(16184, 16184, false, seventeen),
       "an image of 16184x16184 pixels needs more than the 512 MiB allowed for decoding"},
      {"passes", img::zero_scans_jpeg(2048, 2048, false, seventeen),
       "the image has more than 16 passes over its blocks"},
      {"progression", img::zero_scans_jpeg(2048, 2048, false, {{0, 1, 63}}), kOutOfOrder},
      {"data", img::zero_scans_jpeg(2048, 2048, false, {{0, 0, 0}, {0, 1, 63}}),
       "an image of 2048x2048 pixels needs more than the 0 bytes of data its scan 1 holds"},
  };
  for (const Refusal& c : cases) {
    auto decoded = decode(c.bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
  }
}

// The JPEG standard codes a component's DC coefficients before any of its AC coefficients, and
// refines them after. A progressive JPEG one of whose scans brings a component's AC coefficients,
// or refines its DC ones, before a DC scan of that component has begun them is refused from the
// headers of its scans, in either coding, before the decoder allocates its blocks: the decoder only
// warns of such a scan and gives the component grey at the cost of the size declared, and AC scans
// coded arithmetically spend next to nothing on a flat picture, so that a few hundred bytes would
// hold some 500 MB. Real progressions, a flat one coded arithmetically too, decode.
TEST(Colour, ProgressiveScansBeginEachComponentWithItsDcScan) {
  // libjpeg's progression of grey: the DC coefficients' first bits (scan 0), AC 1-5 and 6-63, all
  // the AC refined once, the DC refined (scan 4), all the AC refined again.
  const std::string huffman = img::flat_grey_jpeg(2048, 2048, img::Frame::progressive, img::Coding::huffman);
  const std::string arithmetic = img::flat_grey_jpeg(2048, 2048, img::Frame::progressive, img::Coding::arithmetic);
  const Refusal refused[] = {
      {"grey 16184 x 16184, one AC scan", img::zero_scans_jpeg(16184, 16184, false, {{0, 1, 63}}), kOutOfOrder},
      {"colour 13264 x 13264, 96 scans of one chroma coefficient",
       img::zero_scans_jpeg(13264, 13264, true, img::chroma_coefficient_scans()), kOutOfOrder},
      {"colour, the luma's DC scan alone before an AC scan of the chroma",
       img::zero_scans_jpeg(2048, 2048, true, {{0, 0, 0}, {1, 1, 63}}), kOutOfOrder},
      {"Huffman-coded, its DC scans left out", img::with_scans(huffman, {1, 2, 3, 5}), kOutOfOrder},
      {"Huffman-coded, from its DC refinement on", img::with_scans(huffman, {4, 5}), kOutOfOrder},
      {"coded arithmetically, its DC scans left out", img::with_scans(arithmetic, {1, 2, 3, 5}), kOutOfOrder},
      {"coded arithmetically, from its DC refinement on", img::with_scans(arithmetic, {4, 5}), kOutOfOrder},
  };
  for (const Refusal& r : refused) expect_refused_early(r);

  const RgbImage picture = img::picture(256, 192);
  struct Real {
    const char* name;
    std::string bytes;
    std::uint32_t width;
  } const decoding[] = {
      {"flat grey, Huffman-coded", huffman, 2048},
      {"flat grey, coded arithmetically", arithmetic, 2048},
      {"a picture, coded arithmetically", img::coded_jpeg(picture, img::Frame::progressive, img::Coding::arithmetic),
       256},
  };
  for (const Real& r : decoding) {
    auto decoded = decode(r.bytes);
    ASSERT_TRUE(decoded) << r.name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, r.width) << r.name;
  }
}

// Every block of a sequential scan carries the code of its DC coefficient and either an
// end-of-block code or the codes of its AC coefficients: two codes of a bit at least. A sequential
// Huffman-coded JPEG whose scans hold less than two bits a block cannot hold its picture, and is
// refused before the decoder holds its pixels; it would decode its blocks until the data ran out.
// The flattest real one, coded with tables made for it, holds exactly two bits a block.
TEST(Colour, SequentialHuffmanScansHoldTwoBitsABlock) {
  // 256 x 256 blocks, in 16,384 bytes of data.
  const std::string flat = img::flat_grey_jpeg(2048, 2048, img::Frame::sequential, img::Coding::optimised_huffman);
  const Refusal refused[] = {
      {"one bit a block", img::cut_in_scan(flat, 8192),
       "an image of 2048x2048 pixels needs more than the 8192 bytes of data its scan 1 holds"},
      {"a byte less than two bits a block", img::cut_in_scan(flat, 16383),
       "an image of 2048x2048 pixels needs more than the 16383 bytes of data its scan 1 holds"},
  };
  for (const Refusal& r : refused) expect_refused_early(r);

  const std::string decoding[] = {
      flat,
      img::coded_jpeg(img::flat(2048, 2048, 90, 140, 200), img::Frame::sequential, img::Coding::optimised_huffman),
  };
  for (const std::string& bytes : decoding) {
    auto decoded = decode(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 2048u);
  }
}

// Huffman coding spends two bits at least on every block of a sequential scan (the codes of its DC
// coefficient and of its end of block), and a bit on every block of a component in a progressive
// JPEG's first DC scan (the code of its DC coefficient), so a JPEG one of whose scans holds fewer
// bits than that for the blocks it codes cannot hold its picture: such a JPEG is refused from its
// header and its scans, before the decoder allocates its blocks, whatever its AC scans hold (a few
// bits for a run of up to 32,767 blocks). The data of a scan is counted as the decoder reads it: a
// stuffed FF 00 is one byte; restart markers are none of it, and the bytes after one are data only
// under a restart interval (without one the decoder reads no further in that scan); the scans end
// at the end-of-image marker or a second start-of-image marker, where the decoder stops. Real
// pictures spend more, a flat one too; arithmetic coding may spend less on a flat block, and is let
// be.
TEST(Colour, ScansHoldingFewerBitsThanTheirBlocksNeedAreRefused) {
  // A DC scan, then the AC coefficients in 15 bands: 16 passes over the blocks.
  std::vector<img::ZeroScan> sixteen_scans = {{0, 0, 0}};
  for (int band = 0; band < 15; ++band) sixteen_scans.push_back({0, 1 + 4 * band, band == 14 ? 63 : 4 + 4 * band});
  // 256 x 256 blocks, two bits each in 16,384 bytes, with a restart marker after every row of them
  // (64 bytes a row) or without.
  const std::string flat = img::flat_grey_jpeg(2048, 2048, img::Frame::sequential, img::Coding::optimised_huffman);
  const std::string restarts =
      img::flat_grey_jpeg(2048, 2048, img::Frame::sequential, img::Coding::optimised_huffman, 1);
  std::string without_interval = restarts;
  const std::size_t dri = without_interval.find("\xFF\xDD\x00\x04");
  ASSERT_NE(dri, std::string::npos);
  without_interval.replace(dri + 4, 2, std::string(2, '\0'));
  // Its data as 16,383 stuffed bytes: FF 00 each.
  std::string stuffed;
  for (int n = 0; n < 16383; ++n) stuffed += std::string("\xFF\x00", 2);
  // Past a second start-of-image marker, a scan of 8192 bytes: as many as the picture's blocks need.
  const std::string empty_dc = img::zero_scans_jpeg(2048, 2048, false, {{0, 0, 0}, {0, 1, 63}});
  const std::string padded = empty_dc.substr(0, empty_dc.size() - 2) + "\xFF\xD8" +
                             std::string("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10) +
                             std::string(8192, '\x55') + "\xFF\xD9";
  const Refusal refused[] = {
      // Their first DC scan holds nothing.
      {"grey 64 x 64, one AC scan", img::zero_scans_jpeg(64, 64, false, {{0, 0, 0}, {0, 1, 63}}),
       "an image of 64x64 pixels needs more than the 0 bytes of data its scan 1 holds"},
      {"grey 64 x 16, one AC scan", img::zero_scans_jpeg(64, 16, false, {{0, 0, 0}, {0, 1, 63}}),
       "an image of 64x16 pixels needs more than the 0 bytes of data its scan 1 holds"},
      {"grey 16184 x 16184, one AC scan", img::zero_scans_jpeg(16184, 16184, false, {{0, 0, 0}, {0, 1, 63}}),
       "an image of 16184x16184 pixels needs more than the 0 bytes of data its scan 1 holds"},
      {"grey 10352 x 10352, one AC scan", img::zero_scans_jpeg(10352, 10352, false, {{0, 0, 0}, {0, 1, 63}}),
       "an image of 10352x10352 pixels needs more than the 0 bytes of data its scan 1 holds"},
      {"grey 16184 x 16184, 15 AC scans", img::zero_scans_jpeg(16184, 16184, false, sixteen_scans),
       "an image of 16184x16184 pixels needs more than the 0 bytes of data its scan 1 holds"},
      {"grey 2048 x 2048, padded after a second start-of-image marker", padded,
       "an image of 2048x2048 pixels needs more than the 0 bytes of data its scan 1 holds"},
      {"declaring 2048 x 2048, holding 16 x 16", img::declaring_jpeg(2048, 2048),
       "an image of 2048x2048 pixels needs more than the 114 bytes of data its scan 1 holds"},
      {"the same, progressive", img::declaring_jpeg(2048, 2048, true),
       "an image of 2048x2048 pixels needs more than the 5 bytes of data its scan 1 holds"},
      {"grey 2048 x 2048, its data 16,383 stuffed bytes", img::with_scan_data(flat, 0, stuffed),
       "an image of 2048x2048 pixels needs more than the 16383 bytes of data its scan 1 holds"},
      {"a restart marker after every row of blocks, without a restart interval", without_interval,
       "an image of 2048x2048 pixels needs more than the 64 bytes of data its scan 1 holds"},
      // 1,024 rows of blocks where the data holds 256 intervals of a row.
      {"the same with its interval, declaring four times its height", img::redeclared(restarts, 2048, 8192),
       "an image of 2048x8192 pixels needs more than the 0 bytes of data restart interval 257 of its scan 1 holds"},
  };
  for (const Refusal& r : refused) expect_refused_early(r);

  // The flattest pictures, baseline and progressive, decode; and a flat picture coded
  // arithmetically, though its scans hold less than a bit a block.
  const RgbImage blue = img::flat(1024, 768, 90, 140, 200);
  const std::string arithmetic = img::coded_jpeg(blue, img::Frame::sequential, img::Coding::arithmetic);
  const std::size_t blocks = 128 * 96 + 2 * 64 * 48;  // the luma's and the halved chroma's
  ASSERT_LT(arithmetic.size() * 8, blocks);
  struct Flat {
    const char* name;
    std::string bytes;
    std::uint8_t level;  // of its blue
  } const decoding[] = {
      {"baseline", img::jpeg(blue), 200},
      {"progressive", img::progressive_jpeg(blue), 200},
      {"black, baseline", img::jpeg(img::flat(1024, 768, 0, 0, 0)), 0},
      {"white, progressive", img::progressive_jpeg(img::flat(1024, 768, 255, 255, 255)), 255},
      {"arithmetic", arithmetic, 200},
  };
  for (const Flat& f : decoding) {
    auto decoded = decode(f.bytes);
    ASSERT_TRUE(decoded) << f.name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 1024u) << f.name;
    EXPECT_NEAR(decoded->at(1000, 700)[2], f.level, 2) << f.name;
  }
  // A restart marker after every row of blocks: the data after each counts.
  auto restarted = decode(restarts);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(restarted->at(2047, 2047)[0], 128);
}

// Each scan that codes every block of its components holds the bits of its own blocks, and under a
// restart interval each interval holds those of its own: one scan's bytes, or one interval's, never
// pay for another's shortfall, which the decoder would decode until its data ran out. A scan of
// several components codes whole MCUs, those along the right and bottom edges with their blocks
// past the picture. Each of these JPEGs is a byte short in one scan or interval and whole
// elsewhere, the padding of the others' data to whole bytes (or their AC scans) holding more than
// that byte: it is refused from its scans before the decoder holds its blocks, naming what fell
// short, and whole it decodes.
TEST(Colour, EachScanAndRestartIntervalHoldsItsOwnBlocks) {
  using img::Coding;
  using img::Frame;
  // 1992 x 1992 in a scan of each component: 249 x 249 blocks of luma and 125 x 125 of each halved
  // chroma, two bits each: 15,501 bytes and twice 3,907, each padded by six bits.
  const std::string scan_each =
      img::flat_grey_jpeg(1992, 1992, Frame::sequential, Coding::optimised_huffman, 0, img::Components::scan_each);
  // 2048 x 2048 progressive: a bit for each of 256 x 256 blocks in its DC scan, 8,192 bytes, then
  // its AC scans.
  const std::string progressive = img::flat_grey_jpeg(2048, 2048, Frame::progressive, Coding::optimised_huffman);
  // 2056 x 2048 under a restart interval of a row of 257 blocks: 65 bytes each, padded by six bits.
  const std::string restarts = img::flat_grey_jpeg(2056, 2048, Frame::sequential, Coding::optimised_huffman, 1);
  // 2056 x 2056 in one scan of luma and chroma halved both ways: 129 x 129 MCUs of six blocks, two
  // bits each, 24,962 bytes padded by four bits. The luma has 257 x 257 blocks of its own and each
  // chroma 129 x 129, which would need 24,833 bytes: the MCUs along the edges code 515 blocks more.
  const std::string interleaved =
      img::flat_grey_jpeg(2056, 2056, Frame::sequential, Coding::optimised_huffman, 0, img::Components::colour);
  auto less_a_byte = [](const std::string& jpeg, int scan) {
    return img::with_scan_data(jpeg, scan, img::scan_data(jpeg, scan).substr(1));
  };
  const Refusal refused[] = {
      {"sequential in a scan of each component, its blue chroma's a byte short", less_a_byte(scan_each, 1),
       "an image of 1992x1992 pixels needs more than the 3906 bytes of data its scan 2 holds"},
      {"progressive, its DC scan a byte short", less_a_byte(progressive, 0),
       "an image of 2048x2048 pixels needs more than the 8191 bytes of data its scan 1 holds"},
      {"baseline, its first restart interval a byte short", less_a_byte(restarts, 0),
       "an image of 2056x2048 pixels needs more than the 64 bytes of data restart interval 1 of its scan 1 holds"},
      {"sequential in one scan of its components, a byte short of its MCUs", less_a_byte(interleaved, 0),
       "an image of 2056x2056 pixels needs more than the 24961 bytes of data its scan 1 holds"},
  };
  for (const Refusal& r : refused) expect_refused_early(r);

  for (const std::string& whole : {scan_each, progressive, restarts, interleaved}) {
    auto decoded = decode(whole);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->at(decoded->width - 1, decoded->height - 1)[1], 128);
  }
}

// A CMYK or YCCK JPEG decodes to RGB: through its embedded profile when it has one, else by the
// plain formula on its values (R = 255 (1 - C)(1 - K), and likewise), read inverted where Adobe's
// marker says they are stored so. to_srgb writes it afresh as RGB; to_srgb_in_place names how its
// colours came, the decoding having brought them to sRGB.
TEST(Colour, CmykJpegsDecodeToRgb) {
  // Ink of 0, 128, 64 and 32 (of 255) is (223, 111, 167) by the formula.
  const std::array<std::uint8_t, 4> ink = {0, 128, 64, 32}, inverted = {255, 127, 191, 223};
  // Yellow ink alone, a corner of the profile's grid: yellow by the formula, cyan through it.
  const std::array<std::uint8_t, 4> yellow_inverted = {255, 255, 0, 255};
  struct Case {
    const char* name;
    std::string jpeg;
    std::array<int, 3> rgb;
    int tolerance;
    Colour colour;
  } cases[] = {
      {"CMYK stored inverted under Adobe's marker, without a profile",
       img::cmyk_jpeg(16, 16, inverted, false, true), {223, 111, 167}, 2, Colour::untagged()},
      {"CMYK stored as ink without Adobe's marker, without a profile", img::cmyk_jpeg(16, 16, ink, false, false),
       {223, 111, 167}, 2, Colour::untagged()},
      {"YCCK (stored inverted, under Adobe's marker), without a profile", img::cmyk_jpeg(16, 16, inverted, true, true),
       {223, 111, 167}, 2, Colour::untagged()},
      {"CMYK stored inverted under Adobe's marker, with a CMYK profile",
       img::cmyk_jpeg(16, 16, yellow_inverted, false, true, img::cmyk_profile("Test CMYK")), {0, 255, 255}, 3,
       Colour::converted("Test CMYK")},
  };
  for (const Case& c : cases) {
    auto decoded = decode(c.jpeg);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(decoded->at(8, 8)[i], c.rgb[i], c.tolerance) << c.name << ", channel " << i;

    auto srgb = to_srgb(c.jpeg);
    ASSERT_TRUE(srgb) << c.name << ": " << srgb.error();
    EXPECT_EQ(srgb->colour, c.colour) << c.name;
    const auto sof = srgb->jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos) << c.name;
    EXPECT_EQ(static_cast<unsigned char>(srgb->jpeg[sof + 9]), 3) << c.name;  // components
    auto again = decode(srgb->jpeg);
    ASSERT_TRUE(again) << c.name;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(again->at(8, 8)[i], c.rgb[i], c.tolerance + 2) << c.name;

    RgbImage in_place = *decoded;
    auto colour = to_srgb_in_place(c.jpeg, in_place);
    ASSERT_TRUE(colour) << c.name << ": " << colour.error();
    EXPECT_EQ(*colour, c.colour) << c.name;
    EXPECT_EQ(in_place.pixels, decoded->pixels) << c.name;
  }
}

// The colour engine takes a profile's floating-point pipeline (its D2B0 tag) before any other, and
// what reading and preparing one costs has no bound the engine tells: a profile that carries one is
// a profile that cannot convert, alone or beside a pipeline of the usual form, for RGB and CMYK
// alike; without it, that usual form converts (see above).
TEST(Colour, FloatingPointPipelinesDoNotConvert) {
  const std::string refusal = ": its floating-point pipeline (D2B0) is not supported";
  const std::string rgb = img::chained_profile(false, 10, "Chain");
  auto prepared = prepare(rgb);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "cannot convert from its colour profile (Chain)" + refusal);
  const std::array<std::uint8_t, 4> ink = {0, 128, 64, 32};
  struct Case {
    const char* name;
    std::string jpeg;
    bool cmyk;  // converted as it decodes; RGB pixels decode as they are, and their conversion fails
    std::string error;
  } const cases[] = {
      {"RGB", img::jpeg(img::picture(64, 48), rgb), false, "cannot convert from its colour profile (Chain)" + refusal},
      {"CMYK", img::cmyk_jpeg(16, 16, ink, false, false, img::chained_profile(true, 10, "Chain")), true,
       "cannot convert from its colour profile (Chain)" + refusal},
      {"CMYK, beside a pipeline of curves, a grid and curves",
       img::cmyk_jpeg(16, 16, ink, false, false,
                      img::chained_profile(true, 1, "Test CMYK", img::cmyk_profile("Test CMYK"))),
       true, "cannot convert from its colour profile (Test CMYK)" + refusal},
  };
  for (const Case& c : cases) {
    auto srgb = to_srgb(c.jpeg);
    ASSERT_FALSE(srgb) << c.name;
    EXPECT_EQ(srgb.error(), c.error) << c.name;
    auto decoded = decode(c.jpeg);
    if (c.cmyk) {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    auto converted = to_srgb_in_place(c.jpeg, *decoded);
    ASSERT_FALSE(converted) << c.name;
    EXPECT_EQ(converted.error(), c.error) << c.name;
  }
}

// A profile is made into a transform only once every refusal that needs none has passed: that of
// CMYK samples as they decode, that of RGB ones in to_srgb. A JPEG that cannot be a picture is
// refused for that, at once and holding next to nothing, whatever its profile would cost. Here
// 16 x 16 pixels declare 9000 x 9000, with a floating-point pipeline of 100 curve sets and
// matrices, a profile that cannot convert.
TEST(Colour, ProfilesArePreparedAfterTheRefusals) {
  const Refusal cases[] = {
      {"CMYK",
       img::redeclared(
           img::cmyk_jpeg(16, 16, {255, 127, 191, 223}, false, true, img::chained_profile(true, 100, "Chain")), 9000,
           9000),
       "an image of 9000x9000 pixels needs more than the 18 bytes of data its scan 1 holds"},
      {"RGB",
       img::redeclared(img::jpeg(img::flat(16, 16, 90, 140, 200), img::chained_profile(false, 100, "Chain")), 9000,
                       9000),
       "an image of 9000x9000 pixels needs more than the 8 bytes of data its scan 1 holds"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused_early({"as a thumbnail", c.bytes, c.error});
    std::int64_t peak = 0;
    velmo::Result<SrgbJpeg, std::string> srgb = velmo::Err(std::string());
    {
      velmo::testing::PeakMemory memory;
      auto whole = decode(c.bytes);
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error(), c.error);
      srgb = to_srgb(c.bytes);
      peak = memory.peak();
    }
    ASSERT_FALSE(srgb);
    EXPECT_EQ(srgb.error(), "does not decode: " + c.error);
    EXPECT_LT(peak, std::int64_t(2) << 20);
  }
}

// The colour engine allocates what a profile's tag declares before it reads the tag, and holds a
// profile within a budget that follows its size: a profile of a few kilobytes whose table declares
// half a gigabyte is one that cannot convert, and one whose description does so is unnamed, at
// once and holding a few megabytes, as the JPEG decodes (a thumbnail too) and as it is brought to
// sRGB. Beside such a description, the profile's table converts as it does under its own name.
TEST(Colour, ProfilesCostWhatTheirBytesHold) {
  using img::Declares;
  const std::string cmyk = img::cmyk_profile("Declaring");
  const std::string rgb = img::wide_gamut_profile("Declaring");
  const std::array<std::uint8_t, 4> ink = {0, 128, 64, 32};
  auto cmyk_jpeg = [&](const std::string& profile) { return img::cmyk_jpeg(16, 16, ink, false, false, profile); };
  auto rgb_jpeg = [&](const std::string& profile) { return img::jpeg(img::picture(64, 48), profile); };
  const std::string cannot = "cannot convert from its colour profile (Declaring): Couldn't link the profiles";
  const Colour unnamed = Colour::converted("an unnamed colour profile");
  struct Case {
    const char* name;
    bool cmyk;
    std::string profile;
    std::string error;  // empty: converts, as the profile it came from does, unnamed
  } const cases[] = {
      {"CMYK, a lutAtoB table of 97^4 points to 3 channels (507 MiB)", true,
       img::declaring_profile(cmyk, Declares::a_to_b_grid, 97), cannot},
      {"RGB, a lutAtoB table of 255^3 points to 15 channels (474 MiB)", false,
       img::declaring_profile(rgb, Declares::a_to_b_grid, 255, 15), cannot},
      {"RGB, a lut16 table of 255^3 points to 3 channels (95 MiB)", false,
       img::declaring_profile(rgb, Declares::lut16_grid, 255), cannot},
      {"CMYK, a description of 44 million records (503 MiB)", true,
       img::declaring_profile(cmyk, Declares::description_records, 44'000'000), ""},
      {"RGB, a description of 44 million records (503 MiB)", false,
       img::declaring_profile(rgb, Declares::description_records, 44'000'000), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.profile.size(), 8000u);
    const std::string jpeg = c.cmyk ? cmyk_jpeg(c.profile) : rgb_jpeg(c.profile);
    const std::string whole = c.cmyk ? cmyk_jpeg(cmyk) : rgb_jpeg(rgb);
    std::int64_t peak = 0;
    {
      velmo::testing::PeakMemory memory;
      auto decoded = decode(jpeg);
      auto thumbnail = decode(jpeg, any_scale());
      auto srgb = to_srgb(jpeg);
      if (c.cmyk && !c.error.empty()) {
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.error);
        ASSERT_FALSE(thumbnail);
        EXPECT_EQ(thumbnail.error(), c.error);
      } else {
        ASSERT_TRUE(decoded) << decoded.error();
        ASSERT_TRUE(thumbnail) << thumbnail.error();
        EXPECT_EQ(decoded->pixels, decode(whole)->pixels);
      }
      if (!c.error.empty()) {
        ASSERT_FALSE(srgb);
        EXPECT_EQ(srgb.error(), c.error);
      } else {
        ASSERT_TRUE(srgb) << srgb.error();
        EXPECT_EQ(srgb->colour, unnamed);
        EXPECT_EQ(srgb->jpeg, to_srgb(whole)->jpeg);
      }
      if (!c.cmyk) {
        RgbImage image = *decoded;
        auto in_place = to_srgb_in_place(jpeg, image);
        if (!c.error.empty()) {
          ASSERT_FALSE(in_place);
          EXPECT_EQ(in_place.error(), c.error);
        } else {
          ASSERT_TRUE(in_place) << in_place.error();
          EXPECT_EQ(*in_place, unnamed);
        }
      }
      peak = memory.peak();
    }
    // The engine's budget for a profile of a few kilobytes is some 4 MiB.
    EXPECT_LT(peak, std::int64_t(8) << 20);
  }
}

// The colour engine's budget counts what it holds at once. A description that the engine keeps
// while it reads the rest (a record of 500,000 characters: 1 MB of the profile, held as 2 MB beside
// the engine's 1 MB copy of the profile) and a table that declares 17.8 MiB each fit the 19.3 MiB
// budget of that profile, and pass it together: the table is refused before it is allocated, and
// the profile cannot convert. What the engine frees goes back to the budget: beside a description
// declaring 5.1 MiB of records, which the engine allocates and frees as it fails to read it, a
// table of 40^3 points still has the 3.6 MB it allocates over its conversion within the 7 MiB
// budget of its profile, and converts as it does under its own name.
TEST(Colour, TheEngineHoldsAProfileWithinItsBudgetAtOnce) {
  using img::Declares;
  const std::string described = img::srgb_profile_localised({{"en", "Held"}, {"de", std::string(500'000, 'x')}});
  const std::string both = img::declaring_profile(described, Declares::a_to_b_grid, 146);
  std::int64_t peak = 0;
  velmo::Result<Prepared, std::string> refused = velmo::Err(std::string());
  {
    velmo::testing::PeakMemory memory;
    refused = prepare(both);
    peak = memory.peak();
  }
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot convert from its colour profile (Held): Couldn't link the profiles");
  EXPECT_LT(peak, std::int64_t(8) << 20) << "the engine held the table's grid beside the description";

  const std::string table = img::table_profile(40, "Table");
  auto freed = prepare(img::declaring_profile(table, Declares::description_records, 450'000));
  ASSERT_TRUE(freed) << freed.error();
  EXPECT_EQ(freed->colour, Colour::converted("an unnamed colour profile"));
  auto named = prepare(table);
  ASSERT_TRUE(named) << named.error();
  ASSERT_TRUE(freed->conversion && named->conversion);
  RgbImage through_freed = img::picture(64, 48), through_named = through_freed;
  ASSERT_TRUE(freed->conversion->apply(through_freed));
  ASSERT_TRUE(named->conversion->apply(through_named));
  EXPECT_EQ(through_freed.pixels, through_named.pixels);
}

// The decoding limit counts the colour engine's budget for the profile that converts the pixels.
// CMYK samples are converted as they decode: 16 x 16 of them decode within 4 MiB by the formula,
// and through a profile of 4 KB, whose budget is 4.1 MiB, within 5 MiB only. An export converts
// RGB samples once decoded, beside a copy of them: 9400 x 9400 pixels (253 MiB) and their copy fit
// the 512 MiB limit, and not with the 19.7 MiB budget of their 1 MB profile, as 9000 x 9000 do.
// A JPEG of 16 x 16 declaring either size is refused from its header: for its size, or for data its
// scan does not hold.
TEST(Colour, TheDecodingLimitCountsTheEnginesBudget) {
  constexpr std::size_t MiB = std::size_t(1) << 20;
  const std::array<std::uint8_t, 4> ink = {0, 128, 64, 32};
  const std::string by_formula = img::cmyk_jpeg(16, 16, ink, false, false);
  const std::string through_profile = img::cmyk_jpeg(16, 16, ink, false, false, img::cmyk_profile("Test CMYK"));
  DecodeBudget budget;
  budget.limit = 4 * MiB;
  auto formula = decode(by_formula, budget);
  ASSERT_TRUE(formula) << formula.error();
  auto refused = decode(through_profile, budget);
  ASSERT_FALSE(refused) << "decoded through its profile within 4 MiB";
  EXPECT_EQ(refused.error(), "an image of 16x16 pixels needs more than the 4 MiB allowed for decoding");
  budget.limit = 5 * MiB;
  auto converted = decode(through_profile, budget);
  ASSERT_TRUE(converted) << converted.error();

  const std::string rgb = img::jpeg(img::flat(16, 16, 90, 140, 200), img::table_profile(70, "Table"));
  struct Case {
    std::uint16_t side;
    std::string error;
  } const cases[] = {
      {9000, "an image of 9000x9000 pixels needs more than the 8 bytes of data its scan 1 holds"},
      {9400, "an image of 9400x9400 pixels needs more than the 512 MiB allowed for decoding"},
  };
  for (const Case& c : cases) {
    auto srgb = to_srgb(img::redeclared(rgb, c.side, c.side));
    ASSERT_FALSE(srgb) << c.side;
    EXPECT_EQ(srgb.error(), "does not decode: " + c.error) << c.side;
  }
}

TEST(Colour, ResizeTriangle) {
  RgbImage flat = img::flat(2048, 1365, 100, 150, 200);
  RgbImage small = resize_triangle(flat, 1024, 683);
  ASSERT_EQ(small.width, 1024u);
  ASSERT_EQ(small.height, 683u);
  for (std::uint32_t y : {0u, 341u, 682u})
    for (std::uint32_t x : {0u, 512u, 1023u}) {
      EXPECT_EQ(small.at(x, y)[0], 100);
      EXPECT_EQ(small.at(x, y)[2], 200);
    }
  // Halving a two-pixel ramp averages it; growing keeps the ends.
  RgbImage two(2, 1);
  two.pixels = {0, 0, 0, 200, 200, 200};
  EXPECT_EQ(resize_triangle(two, 1, 1).pixels[0], 100);
  RgbImage big = resize_triangle(two, 4, 1);
  EXPECT_EQ(big.at(0, 0)[0], 0);
  EXPECT_EQ(big.at(3, 0)[0], 200);
  EXPECT_LT(big.at(1, 0)[0], big.at(2, 0)[0]);
}

}  // namespace
}  // namespace velmo_core::colour
