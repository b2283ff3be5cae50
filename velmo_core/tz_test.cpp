/*
 * Checks lookup against expected zone names for cities, open-sea points, both sides of the date
 * line and both poles. It also checks that positions off the globe, NaN included, give nothing.
 */
#include "velmo_core/tz.h"

#include <gtest/gtest.h>

namespace velmo_core::tz {
namespace {

// Expected names as the package's own lookup gives them.
TEST(Tz, LooksUpCitiesAndTheSea) {
  struct Case {
    double lat, lon;
    const char* zone;
  } cases[] = {
      {48.8566, 2.3522, "Europe/Paris"},       {40.7128, -74.006, "America/New_York"},
      {-33.8688, 151.2093, "Australia/Sydney"}, {35.6762, 139.6503, "Asia/Tokyo"},
      {64.1466, -21.9426, "Atlantic/Reykjavik"}, {27.7172, 85.324, "Asia/Kathmandu"},
      {21.3069, -157.8583, "Pacific/Honolulu"}, {-33.9249, 18.4241, "Africa/Johannesburg"},
      {-23.5505, -46.6333, "America/Sao_Paulo"}, {50.4501, 30.5234, "Europe/Kyiv"},
      {61.2181, -149.9003, "America/Anchorage"}, {-18.1248, 178.4501, "Pacific/Fiji"},
      {78.2232, 15.6267, "Arctic/Longyearbyen"}, {51.4779, 0.0, "Europe/London"},
      {-13.8333, -171.7667, "Pacific/Apia"},    {-43.95, -176.55, "Pacific/Chatham"},
      {30, -40, "Etc/GMT+3"},                    {0, 180, "Pacific/Tarawa"},
      {0, -180, "Etc/GMT+12"},                   {-30, 80, "Etc/GMT-5"},
      {-60, -100, "Etc/GMT+7"},                  {10, -140, "Etc/GMT+9"},
      {-90, 0, "Antarctica/McMurdo"},            {90, 0, "Etc/GMT"},
  };
  // ASSERT stops a case before *z is read from an empty optional.
  for (const auto& c : cases) {
    auto z = lookup(c.lat, c.lon);
    ASSERT_TRUE(z.has_value()) << c.lat << "," << c.lon;
    EXPECT_EQ(*z, c.zone) << c.lat << "," << c.lon;
  }
}

TEST(Tz, RefusesPositionsOffTheGlobe) {
  EXPECT_EQ(lookup(91, 0), std::nullopt);
  EXPECT_EQ(lookup(0, 180.5), std::nullopt);
  // 0.0 / 0.0 is NaN. Every comparison with it is false, so lookup's negated range test rejects
  // it.
  EXPECT_EQ(lookup(0.0 / 0.0, 0), std::nullopt);
}

}  // namespace
}  // namespace velmo_core::tz
