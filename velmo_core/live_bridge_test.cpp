/*
 * Checks that usable_preview keeps its peak memory within the given limit for two previews that a
 * plain decode would take over it: a wide-gamut JPEG, whose sRGB conversion needs a second copy of
 * the pixels, and a progressive JPEG, whose decoder keeps the coefficients of every scan. Each
 * case measures the peak around the one call, then checks the output size, colour tag and source
 * label, and that the output decodes back.
 */
#include "velmo_core/live_bridge.h"

#include <gtest/gtest.h>

#include "testing/peak_memory.h"
#include "testing/test_images.h"

namespace velmo_core::bridge {
namespace {

namespace img = velmo::testing::images;

TEST(UsablePreview, EverythingItHoldsStaysWithinTheLimit) {
  constexpr std::size_t MiB = std::size_t(1) << 20;
  // The wanted size is a long edge, so the 2048x1365 case expects 1024x683: the short edge 1365
  // halves to 682.5 and comes out as 683.
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t wanted;
    std::size_t limit;
    std::uint32_t want_width, want_height;
    colour::Colour want_colour;
    std::string want_label;
  } cases[] = {
      // The pixels fit; their copy for the conversion to sRGB does not.
      {"a wide-gamut preview", img::jpeg(img::picture(2048, 1365), img::wide_gamut_profile("Wide")), 1024,
       12 * MiB, 1024, 683, colour::Colour::converted("Wide"), "preview (2048x1365)"},
      // The pixels fit; the decoder's coefficients of every scan beside them do not.
      {"a progressive preview", img::progressive_jpeg(img::picture(2048, 2048)), 512, 16 * MiB, 512, 512,
       colour::Colour::untagged(), "preview (2048x2048)"},
  };
  for (const Case& c : cases) {
    std::int64_t peak = 0;
    // Starts as an empty error only so it can be assigned inside the measured scope below.
    velmo::Result<Render, std::string> render = velmo::Err(std::string());
    {
      // The measurement lives only around the call, so the checks below allocate outside it.
      velmo::testing::PeakMemory memory;
      render = usable_preview(c.bytes, c.wanted, c.limit);
      peak = memory.peak();
    }
    EXPECT_LE(peak, std::int64_t(c.limit)) << c.name;
    ASSERT_TRUE(render) << c.name << ": " << render.error();
    EXPECT_EQ(render->width, c.want_width) << c.name;
    EXPECT_EQ(render->height, c.want_height) << c.name;
    EXPECT_EQ(render->colour, c.want_colour) << c.name;
    EXPECT_EQ(render->source.label(), c.want_label) << c.name;
    // Decoding the output again shows its bytes really are a JPEG of the reported width.
    auto back = colour::decode(render->jpeg);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->width, c.want_width) << c.name;
  }
}

}  // namespace
}  // namespace velmo_core::bridge
