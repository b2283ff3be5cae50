/*
 * Tests the capture code from the outside. The `from`, `local` and `utc` helpers build inputs from
 * JSON text and calendar fields. The cases cover parsing the camera's clock text, reading plug-in
 * metadata where wrong types and out-of-range values are dropped, the camera, time-and-place and
 * keywords lines, the zone found at a position, and how local times are placed in a zone across
 * daylight-saving changes. Most tests are tables of cases checked in a loop that prints the
 * failing input.
 */
#include "velmo_core/capture.h"

#include <gtest/gtest.h>

#include <date/date.h>

namespace velmo_core::capture {
namespace {

using namespace std::chrono;
using Strings = std::vector<std::string>;

// Parses the JSON text, reads it as a plug-in reply, then as a capture; `nlohmann::json::parse`
// throws on text that is not JSON.
Capture from(const char* json) {
  return Capture::from_metadata(Metadata::from_reply(nlohmann::json::parse(json)));
}

// Counts days since the epoch through `date::sys_days`, then adds the time of day, so the result
// is a wall-clock reading with no zone.
LocalTime local(int y, unsigned mo, unsigned d, int h, int mi, int s = 0, long ns = 0) {
  return LocalTime(date::sys_days(date::year(y) / mo / d).time_since_epoch() + hours(h) +
                   minutes(mi) + seconds(s) + nanoseconds(ns));
}

// The same count of time since the epoch, taken as a UTC instant; expected instants are written
// this way.
Instant utc(int y, unsigned mo, unsigned d, int h, int mi) {
  return Instant(local(y, mo, d, h, mi).time_since_epoch());
}

// Offsets are read as hours and optional minutes: "+0000000001" is 3600 s and "-…1:…30" is -(3600
// + 1800) = -5400 s. An offset out of range, such as +25:00 or 99999999999 minutes, keeps the time
// but marks the offset unknown. Fraction digits past nine are cut, not rounded. Readings from 1678
// to 2261 are accepted; years outside that range are rejected.
TEST(Capture, ParsesClockReadings) {
  struct Case {
    const char* text;
    std::optional<ClockReading> want;
  } cases[] = {
      {"2024-03-05T18:42:10.5+01:00", ClockReading{local(2024, 3, 5, 18, 42, 10, 500000000), 3600, true}},
      {"2024-03-05T18:42Z", ClockReading{local(2024, 3, 5, 18, 42), 0, true}},
      {" 2024-03-05T18:42:10 ", ClockReading{local(2024, 3, 5, 18, 42, 10), 0, false}},
      {"2024-03-05T18:42:10-05", ClockReading{local(2024, 3, 5, 18, 42, 10), -18000, true}},
      {"2024-03-05T18:42:10+25:00", ClockReading{local(2024, 3, 5, 18, 42, 10), 0, false}},
      // Offsets are decimal integers of any width.
      {"2024-03-05T18:42:10+0000000001", ClockReading{local(2024, 3, 5, 18, 42, 10), 3600, true}},
      {"2024-03-05T18:42:10-000000000000000000001:000000000000000000030",
       ClockReading{local(2024, 3, 5, 18, 42, 10), -5400, true}},
      {"2024-03-05T18:42:10+99999999999999999999999:99999999999999999999",
       ClockReading{local(2024, 3, 5, 18, 42, 10), 0, false}},
      {"2024-03-05T18:42:10+0:99999999999", ClockReading{local(2024, 3, 5, 18, 42, 10), 0, false}},
      {"2024-03-05T18:42:10.123456789123", ClockReading{local(2024, 3, 5, 18, 42, 10, 123456789), 0, false}},
      {"2024-03-05 18:42:10", std::nullopt},
      {"2024-03-05T18:42:10+01:xx", std::nullopt},
      {"2024-03-05T18:42:10+", std::nullopt},
      {"2024-02-30T18:42:10", std::nullopt},
      {"2024-03-05T24:00", std::nullopt},
      {"2024-03-05T18", std::nullopt},
      {"2024-03-05T18:42:10.", std::nullopt},
      {"", std::nullopt},
      {"Z", std::nullopt},
      // The years a reading can hold (a clock never set reads as none, not as an overflow).
      {"1678-01-01T00:00:00-23:59", ClockReading{local(1678, 1, 1, 0, 0, 0), -86340, true}},
      {"2261-12-31T23:59:59.999999999+23:59", ClockReading{local(2261, 12, 31, 23, 59, 59, 999999999), 86340, true}},
      {"0000-01-01T00:00:00Z", std::nullopt},
      {"1677-12-31T23:59:59", std::nullopt},
      {"2262-01-01T00:00", std::nullopt},
      {"9999-12-31T23:59:59", std::nullopt},
  };
  // Compares the optionals through `ClockReading`'s defaulted ==, so the time, the offset and the
  // offset flag must all match.
  for (const auto& c : cases) EXPECT_EQ(parse_clock(c.text), c.want) << c.text;
}

// Each field is refused for its own reason: a 35 mm focal length given as a string, a zero
// shutter, a negative ISO, latitude 91, a direction given as text, a flash of 1 rather than a
// boolean, and a date given as a number. Keywords are trimmed, and non-strings and empty ones are
// dropped.
TEST(Capture, ReadsMetadataAndSkipsWhatIsOdd) {
  Capture c = from(R"({"raw":{
      "focalLength":50,"focalLength35mm":"50","shutterSpeed":0,"aperture":2.8,
      "isoSpeedRating":-100,"exposureBias":-0.67,"gps":{"latitude":91,"longitude":2},
      "gpsImgDirection":"north","keywords":["  sky ",3,"","sea"],"flash":1,
      "dateTimeOriginalISO8601":20240305},
    "formatted":{"cameraMake":" Canon ","cameraModel":"Canon EOS R5","lens":"   ",
      "city":"Paris","country":["France"],"title":"\tDusk\n"}})");
  EXPECT_EQ(c.focal_length, 50.0);
  EXPECT_FALSE(c.focal_35mm);
  EXPECT_FALSE(c.shutter);
  EXPECT_EQ(c.aperture, 2.8);
  EXPECT_FALSE(c.iso);
  EXPECT_EQ(c.exposure_bias, -0.67);
  EXPECT_FALSE(c.gps);
  EXPECT_FALSE(c.direction);
  EXPECT_EQ(c.keywords, (Strings{"sky", "sea"}));
  EXPECT_FALSE(c.flash);
  EXPECT_FALSE(c.clock);
  // The make " Canon " is trimmed, and the model already begins with it, so only the model is
  // kept.
  EXPECT_EQ(c.camera, "Canon EOS R5");
  EXPECT_FALSE(c.lens);
  EXPECT_EQ(c.place, (Strings{"Paris"}));
  EXPECT_EQ(c.title, "Dusk");

  // When the make is not part of the model, the two are joined with a space.
  EXPECT_EQ(from(R"({"formatted":{"cameraMake":"NIKON CORPORATION","cameraModel":"NIKON Z 6"}})").camera,
            "NIKON CORPORATION NIKON Z 6");
  EXPECT_EQ(from(R"({"formatted":{"cameraModel":"X100V"}})").camera, "X100V");
  // A position of exactly 0,0 counts as no position, and so does one without a longitude.
  EXPECT_FALSE(from(R"({"raw":{"gps":{"latitude":0,"longitude":0}}})").gps);
  EXPECT_FALSE(from(R"({"raw":{"gps":{"latitude":10}}})").gps);
  // A reply of the wrong shape reads as no metadata at all.
  EXPECT_EQ(from(R"({"raw":[1,2],"formatted":"x"})").lines(),
            (Strings{"Capture time and place unknown."}));
  // A reply that is not an object at all gives the same single fallback line.
  EXPECT_EQ(from("[]").lines(), (Strings{"Capture time and place unknown."}));
}

// A lens name that begins with the model loses it ("Canon EOS R5 RF24-70mm F2.8" becomes
// "RF24-70mm F2.8"). In the first and third cases the focal length, which the lens name already
// spells, does not appear. A bias of 0.04 is not shown, and an ISO of 6399.5 prints as 6400.
TEST(Capture, CameraLine) {
  struct Case {
    const char* json;
    const char* line;
  } cases[] = {
      {R"({"formatted":{"cameraMake":"Canon","cameraModel":"Canon EOS R5","lens":"Canon EOS R5 RF24-70mm F2.8"},
          "raw":{"focalLength":70,"shutterSpeed":0.004,"aperture":2.8,"isoSpeedRating":160}})",
       "Camera: Canon EOS R5, RF24-70mm F2.8; 1/250 s, f/2.8, ISO 160."},
      {R"({"formatted":{"cameraMake":"Canon","cameraModel":"Canon EOS R5","lens":"Canon EOS R5 RF24-70mm F2.8"},
          "raw":{"focalLength":50,"exposureBias":-0.67,"flash":true}})",
       "Camera: Canon EOS R5, RF24-70mm F2.8 at 50 mm; -0.67 EV, flash fired."},
      {R"({"formatted":{"lens":"XF23mmF2 R WR"},"raw":{"focalLength":23,"focalLength35mm":35,"shutterSpeed":0.4}})",
       "Camera: XF23mmF2 R WR (35 mm equiv.); 0.4 s."},
      {R"({"formatted":{"lens":"Summicron"},"raw":{"focalLength":50,"focalLength35mm":50.4,"shutterSpeed":1,"exposureBias":0.3}})",
       "Camera: Summicron at 50 mm; 1 s, +0.3 EV."},
      {R"({"raw":{"focalLength35mm":28,"exposureBias":0.04,"isoSpeedRating":6399.5,"shutterSpeed":1.3}})",
       "Camera: 28 mm; 1.3 s, ISO 6400."},
      {R"({"formatted":{"cameraModel":"EOS R5","lens":"EOS R5"}})", "Camera: EOS R5, EOS R5."},
      {R"({"raw":{"flash":false,"exposureBias":0.04}})", nullptr},
  };
  // A null expected line means there is no camera line, so only the time-and-place line remains;
  // otherwise the camera line comes first of two.
  for (const auto& c : cases) {
    Strings lines = from(c.json).lines();
    if (c.line == nullptr) {
      EXPECT_EQ(lines.size(), 1u) << c.json;
    } else {
      ASSERT_EQ(lines.size(), 2u) << c.json;
      EXPECT_EQ(lines[0], c.line);
    }
  }
}

TEST(Capture, TextHelpers) {
  EXPECT_EQ(trim_number(2.5, 2), "2.5");
  EXPECT_EQ(trim_number(2.0, 1), "2");
  EXPECT_EQ(trim_number(10.0, 1), "10");
  EXPECT_EQ(trim_number(100, 0), "100");
  // 1 / 0.004 = 250: times under a second print as a reciprocal, and 0.5 stays a decimal.
  EXPECT_EQ(shutter_text(0.004), "1/250 s");
  EXPECT_EQ(shutter_text(0.5), "0.5 s");
  EXPECT_EQ(shutter_text(2), "2 s");
  EXPECT_EQ(cut("a  b\n\tc "), "a b c");
  std::string long_text;
  // Each "é" is two bytes in UTF-8, so 160 characters are 320 bytes: the cut counts characters,
  // not bytes.
  for (int i = 0; i < 200; ++i) long_text += "é";
  EXPECT_EQ(cut(long_text), long_text.substr(0, 320) + "…");
}

// Eleven keywords show ten and "(+1 more)". The title's inner quotes are kept as they are, and the
// caption's runs of whitespace become single spaces.
TEST(Capture, KeywordsLine) {
  Capture c;
  for (int i = 1; i <= 11; ++i) c.keywords.push_back("k" + std::to_string(i));
  c.title = "A \"quiet\" day";
  c.caption = "Line one\n\nline  two";
  EXPECT_EQ(c.lines().back(),
            "Keywords: k1, k2, k3, k4, k5, k6, k7, k8, k9, k10 (+1 more). Title: \"A \"quiet\" day\". "
            "Caption: \"Line one line two\".");
  // A title alone still yields a keywords line, after the fallback time-and-place line.
  Capture t;
  t.title = "Only";
  EXPECT_EQ(t.lines(), (Strings{"Capture time and place unknown.", "Title: \"Only\"."}));
}

// At sea the zone is longitude / 15 rounded to whole hours: -40 / 15 = -2.67 gives UTC-03:00, 80 /
// 15 = 5.33 gives +05:00, and 100 / 15 = 6.67 gives +07:00, even at the pole. -180 gives
// UTC-12:00, not +12:00.
TEST(Capture, ZonesAtSeaOnTheDateLineAndAtThePoles) {
  struct Case {
    double lat, lon;
    const char* text;
  } cases[] = {
      {48.8566, 2.3522, "Europe/Paris"},
      {35, -40, "at sea, nautical zone UTC-03:00"},
      {25, -60, "at sea, nautical zone UTC-04:00"},
      {-50, -179.9, "at sea, nautical zone UTC-12:00"},
      {0, -180, "at sea, nautical zone UTC-12:00"},
      {-50, 179.9, "Pacific/Auckland"},
      {-30, 80, "at sea, nautical zone UTC+05:00"},
      {-30, 7, "at sea, nautical zone UTC+00:00"},
      {90, 100, "at sea, nautical zone UTC+07:00"},
      {-90, 0, "Antarctica/McMurdo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Zone::of(c.lat, c.lon).describe(), c.text) << c.lat << "," << c.lon;
  }
  EXPECT_EQ(Zone::nautical(-5 * 3600).describe(), "at sea, nautical zone UTC-05:00");
}

// In Paris the skipped 02:30 becomes 03:30 summer time, which is 01:30 UTC. The doubled 02:30 in
// autumn is taken at its summer-time occurrence, 00:30 UTC.
TEST(Capture, LocalTimesAcrossDaylightSavingChanges) {
  Zone paris = Zone::iana("Europe/Paris");
  // Skipped at the spring change: taken one hour later.
  EXPECT_EQ(paris.instant(local(2024, 3, 31, 2, 30)), utc(2024, 3, 31, 1, 30));
  // Occurring twice in autumn: the first occurrence.
  EXPECT_EQ(paris.instant(local(2024, 10, 27, 2, 30)), utc(2024, 10, 27, 0, 30));
  EXPECT_EQ(paris.instant(local(2024, 1, 10, 12, 0)), utc(2024, 1, 10, 11, 0));
  EXPECT_EQ(paris.offset_at(utc(2024, 7, 1, 0, 0)), 7200);
  // Samoa skipped all of 30 December 2011: an hour later is still skipped.
  EXPECT_EQ(Zone::iana("Pacific/Apia").instant(local(2011, 12, 30, 12, 0)), std::nullopt);
  // A nautical zone of -18000 s puts local midnight at 05:00 UTC.
  EXPECT_EQ(Zone::nautical(-18000).instant(local(2024, 1, 1, 0, 0)), utc(2024, 1, 1, 5, 0));
  // A zone name the database does not know gives no instant.
  EXPECT_EQ(Zone::iana("No/Such_Zone").instant(local(2024, 1, 1, 0, 0)), std::nullopt);
}

// When the camera's offset matches the zone's, the line gives no camera clock. In the second case
// 09:30 at -04:00 is 13:30 UTC, which is 15:30 in Paris in summer. In the night case 02:00Z at
// UTC-03:00 is 23:00 the day before, and that local date becomes the label.
TEST(Capture, TimeAndPlaceLine) {
  struct Case {
    const char* json;
    const char* line;
    const char* date;
  } cases[] = {
      // Half an hour before sunset by the Eiffel Tower, camera facing south.
      {R"({"raw":{"gps":{"latitude":48.8584,"longitude":2.2945},"gpsImgDirection":170,
                  "dateTimeOriginalISO8601":"2024-03-05T18:12:00+01:00"},
           "formatted":{"city":"Paris","country":"France"}})",
       "Taken 5 Mar 2024, 18:12 local time at the GPS position (Europe/Paris) (Paris, France). "
       "Sun 4° up in the west, 30 min before sunset: golden hour; the sun was to the right of the "
       "camera (side light).",
       "5 Mar 2024"},
      // A camera left on New York time in Paris.
      {R"({"raw":{"gps":{"latitude":48.8584,"longitude":2.2945},"gpsImgDirection":40,
                  "dateTimeOriginalISO8601":"2024-07-10T09:30:00-04:00"}})",
       "Taken 10 Jul 2024, 15:30 local time at the GPS position (Europe/Paris), camera clock 09:30 "
       "on UTC-04:00. Sun 57° up in the south-west: high sun; the sun was behind the camera "
       "(front light).",
       "10 Jul 2024"},
      // No offset: the local time is placed in the zone; the local date differs from UTC's.
      {R"({"raw":{"gps":{"latitude":-33.8688,"longitude":151.2093},"gpsImgDirection":300,
                  "dateTimeOriginalISO8601":"2024-01-01T08:00:00"}})",
       nullptr, "1 Jan 2024"},
      // Skipped local time that cannot be placed: no light.
      {R"({"raw":{"gps":{"latitude":-13.8333,"longitude":-171.7667},
                  "dateTimeOriginalISO8601":"2011-12-30T12:00:00"},"formatted":{"city":"Apia"}})",
       "Taken 30 Dec 2011, 12:00 by the camera clock (Apia); place unknown, so no sun position.",
       "30 Dec 2011"},
      {R"({"raw":{"dateTimeOriginalISO8601":"2024-03-05T07:05:00+05:30"}})",
       "Taken 5 Mar 2024, 07:05 by the camera clock (UTC+05:30); place unknown, so no sun position.",
       "5 Mar 2024"},
      {R"({"raw":{"gps":{"latitude":35,"longitude":-40}}})",
       "Taken in at sea, nautical zone UTC-03:00; capture time unknown, so no sun position.",
       nullptr},
      {R"({"formatted":{"location":"Pier","stateProvince":"Cornwall"}})",
       "Capture time and place unknown (Pier, Cornwall).", nullptr},
      // Night at sea, in the middle of the Atlantic.
      {R"({"raw":{"gps":{"latitude":35,"longitude":-40},"dateTimeOriginalISO8601":"2024-06-01T02:00:00Z"}})",
       "Taken 31 May 2024, 23:00 local time at the GPS position (at sea, nautical zone UTC-03:00), "
       "camera clock 02:00 on UTC+00:00. Sun 32° below the horizon: night.",
       "31 May 2024"},
  };
  // None of the cases has camera or keyword data, so each gives exactly one line. A null date
  // means `date_label` returns none.
  for (const auto& c : cases) {
    Capture cap = from(c.json);
    Strings lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u) << c.json;
    if (c.line != nullptr) {
      EXPECT_EQ(lines[0], c.line);
    }
    EXPECT_EQ(cap.date_label(), c.date ? std::optional<std::string>(c.date) : std::nullopt);
  }
  // Sydney in the morning: the sun stands to the north-east, in the camera's back-left.
  Capture sydney = from(cases[2].json);
  auto light = sydney.light();
  ASSERT_TRUE(light);
  EXPECT_EQ(light->zone.describe(), "Australia/Sydney");
  EXPECT_EQ(light->instant, utc(2023, 12, 31, 21, 0));
}

// Every capture here sits in central Paris with its clock on +01:00, so the light depends on the
// local time alone.
TEST(Capture, EventDistances) {
  // Paris, 5 March 2024, clocks on CET.
  auto paris_at = [](LocalTime t) {
    Capture c;
    c.gps = Gps{48.8566, 2.3522};
    c.clock = ClockReading{t, 3600, true};
    return c;
  };
  // The minutes from the capture to the nearest sunrise or sunset.
  auto event_from = [&](LocalTime t) {
    auto l = paris_at(t).light();
    EXPECT_TRUE(l && l->event);
    return l->event->minutes;
  };
  // Skips the ". " before "Sun" so that only the sun's part of the time-and-place line is
  // compared.
  auto sun_part = [&](LocalTime t) {
    std::string line = paris_at(t).lines()[0];
    return line.substr(line.find(". Sun ") + 2);
  };
  // Sunrise lies in the minute before 06:00 + m, sunset in the minute before 17:00 + s.
  long m = event_from(local(2024, 3, 5, 6, 0));
  long s = event_from(local(2024, 3, 5, 17, 0));
  EXPECT_EQ(sun_part(local(2024, 3, 5, 6, 0) + minutes(m + 125)),
            "Sun 18° up in the south-east, 2 h 5 min after sunrise: sun at middle height.");
  EXPECT_EQ(sun_part(local(2024, 3, 5, 17, 0) + minutes(s - 120)),
            "Sun 18° up in the south-west, 2 h before sunset: sun at middle height.");
  EXPECT_EQ(sun_part(local(2024, 3, 5, 17, 0) + minutes(s + 20)),
            "Sun 4° below the horizon, 20 min after sunset: civil twilight after sunset (blue hour).");
  EXPECT_EQ(sun_part(local(2024, 3, 5, 6, 0) + minutes(m - 50)),
            "Sun 9° below the horizon, 50 min before sunrise: nautical twilight before sunrise.");
  // At noon the line gives no distance to a sunrise or sunset.
  EXPECT_EQ(sun_part(local(2024, 3, 5, 12, 0)), "Sun 34° up in the south: sun at middle height.");
}

}  // namespace
}  // namespace velmo_core::capture
