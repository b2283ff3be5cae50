/*
 * Checks the settings file and the log against exact expected text. The file tests go through
 * serialise, parse, load and save, compare whole DockSettings values, and use a temporary folder
 * for anything on disk. The log tests drive DockLog with a fake clock, so every line's time is
 * fixed and the file's whole content can be compared.
 */
#include "velmo_ui/dock/settings.h"

#include <cmath>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "velmo_ui/dock/recording_fakes.h"

namespace velmo_ui::dock::settings {
namespace {

using velmo::testing::TempDir;
namespace fs = std::filesystem;

// Every member differs from its default, and the numbers include a negative x and fractional
// values. A round trip through the text therefore exercises each field and the number format.
DockSettings everything_set() {
  DockSettings s;
  s.mode = DockMode::Overlay;
  s.side = Side::Left;
  s.width = 401;
  s.calibration = Calibration{12, 0.5};
  s.free_frame = Rect{-1440, 25.5, 560, 760};
  s.auto_collapse = false;
  return s;
}

TEST(DockSettingsFile, PrettyFormInItsMemberOrder) {
  EXPECT_EQ(DockSettings{}.serialise(),
            "{\n"
            "  \"mode\": \"sidecar\",\n"
            "  \"side\": \"right\",\n"
            "  \"width\": 340.0,\n"
            "  \"calibration\": null,\n"
            "  \"freeFrame\": null,\n"
            "  \"autoCollapse\": true\n"
            "}\n");
  EXPECT_EQ(everything_set().serialise(),
            "{\n"
            "  \"mode\": \"overlay\",\n"
            "  \"side\": \"left\",\n"
            "  \"width\": 401.0,\n"
            "  \"calibration\": {\n"
            "    \"top\": 12.0,\n"
            "    \"bottom\": 0.5\n"
            "  },\n"
            "  \"freeFrame\": {\n"
            "    \"x\": -1440.0,\n"
            "    \"y\": 25.5,\n"
            "    \"w\": 560.0,\n"
            "    \"h\": 760.0\n"
            "  },\n"
            "  \"autoCollapse\": false\n"
            "}\n");
  // The round trip must give back an equal value, so serialise and parse must agree on every name
  // and spelling.
  EXPECT_EQ(DockSettings::parse(everything_set().serialise()), everything_set());
}

// An infinite top is written as null, so calibration comes back as none, and the free frame is
// checked the same way. The rest of the file still parses.
TEST(DockSettingsFile, ValuesThatJsonCannotHoldAreWrittenAsNone) {
  DockSettings s = everything_set();
  s.free_frame->w = std::nan("");
  s.calibration->top = INFINITY;
  const DockSettings back = DockSettings::parse(s.serialise());
  EXPECT_EQ(back.free_frame, std::nullopt);
  EXPECT_EQ(back.calibration, std::nullopt);
  EXPECT_EQ(back.side, Side::Left);  // the rest of the file stands
}

TEST(DockSettingsFile, LenientReading) {
  DockSettings left;
  left.side = Side::Left;
  // Builds default settings with only the width changed, to state the expected widths.
  auto width = [](double w) {
    DockSettings s;
    s.width = w;
    return s;
  };
  // Zero offsets and a zero-size frame are valid and must survive, unlike negative offsets.
  DockSettings zero_calibration;
  zero_calibration.calibration = Calibration{0, 0};
  DockSettings empty_frame;
  empty_frame.free_frame = Rect{10, 20, 0, 0};
  DockSettings defaults;

  // Each case pairs an input text with the settings parse must return; the text is printed when a
  // case fails.
  const struct {
    const char* text;
    DockSettings want;
  } cases[] = {
      {"", defaults},
      {" \n\t ", defaults},
      {"{}", defaults},
      {"{\"side\": \"left\"}  \n", left},
      {"{\"side\": \"left\", \"colour\": 3, \"freeFrame\": null}", left},
      // width: clamped to 320..640, rounded halves away from zero; integers read as numbers
      {"{\"width\": 100}", width(320)},
      {"{\"width\": 1000}", width(640)},
      {"{\"width\": 400.5}", width(401)},
      {"{\"width\": 400.4}", width(400)},
      {"{\"width\": 500}", width(500)},
      // a calibration that is below zero goes alone; zero is kept
      {"{\"side\": \"left\", \"calibration\": {\"top\": -1, \"bottom\": 10}}", left},
      {"{\"calibration\": {\"top\": 0, \"bottom\": 0, \"left\": 1}}", zero_calibration},
      {"{\"freeFrame\": {\"x\": 10, \"y\": 20, \"w\": 0, \"h\": 0}}", empty_frame},
      // anything invalid turns the whole file into the defaults
      {"{\"side\": \"left\", \"mode\": \"docked\"}", defaults},
      {"{\"side\": \"top\"}", defaults},
      {"{\"side\": \"left\", \"width\": null}", defaults},
      {"{\"side\": \"left\", \"width\": \"400\"}", defaults},
      {"{\"side\": \"left\", \"side\": \"left\"}", defaults},
      {"{\"side\": \"left\", \"autoCollapse\": 1}", defaults},
      {"{\"side\": \"left\", \"calibration\": {\"top\": 1}}", defaults},
      {"{\"side\": \"left\", \"calibration\": [1, 2]}", defaults},
      {"{\"side\": \"left\", \"freeFrame\": {\"x\": 1, \"y\": 2, \"w\": 3}}", defaults},
      {"{\"side\": \"left\", \"freeFrame\": {\"x\": 1, \"y\": 2, \"w\": 3, \"h\": true}}", defaults},
      {"{\"side\": \"left\"} {}", defaults},
      {"{\"side\": \"left\"", defaults},
      {"[{\"side\": \"left\"}]", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(DockSettings::parse(c.text), c.want) << c.text;
}

// A folder without dock.json and a folder that does not exist both give the defaults. A byte that
// is not valid UTF-8 then rejects the whole file, even though it is otherwise valid JSON.
TEST(DockSettingsFile, LoadFallsBackToTheDefaults) {
  TempDir dir;
  EXPECT_EQ(DockSettings::load(dir.path()), DockSettings{});  // no file
  EXPECT_EQ(DockSettings::load((dir / "missing")), DockSettings{});
  dir.write("dock.json", "{\"side\": \"left\", \"note\": \"caf\xe9\"}");  // not UTF-8
  EXPECT_EQ(DockSettings::load(dir.path()), DockSettings{});
  dir.write("dock.json", "{\"side\": \"left\"}");
  EXPECT_EQ(DockSettings::load(dir.path()).side, Side::Left);
}

TEST(DockSettingsFile, SaveCreatesTheFolderAndReplacesTheFileWhole) {
  TempDir dir;
  const std::string folder = (dir / "Velmo/support");
  ASSERT_TRUE(everything_set().save(folder).has_value());
  EXPECT_EQ(DockSettings::load(folder), everything_set());

  // Saving the defaults over a full file must replace it whole, so loading gives the defaults and
  // not a mix of old and new members.
  ASSERT_TRUE(DockSettings{}.save(folder).has_value());
  EXPECT_EQ(DockSettings::load(folder), DockSettings{});
  std::vector<std::string> names;
  // After two saves the folder must hold only dock.json, showing the atomic write left no
  // temporary file behind.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"dock.json"});  // no temporary left behind

  dir.write("plain", "x");
  // Creating the folder fails because a plain file stands at that path, and the error must name
  // it.
  auto failed = DockSettings{}.save((dir / "plain"));  // a file where the folder should be
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("plain"), std::string::npos) << failed.error();
}

// Converts seconds given as a double into a system_clock time point, for setting the fake clock
// and for calling log_time.
std::chrono::system_clock::time_point at(double seconds) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(seconds)));
}

TEST(DockLogFile, TimesWithThreeDecimals) {
  // Values are printed with three decimals, so .1234567 appears as .123.
  EXPECT_EQ(log_time(at(1700000000.1234567)), "1700000000.123");
  EXPECT_EQ(log_time(at(0)), "0.000");
  EXPECT_EQ(log_time(at(2.5)), "2.500");
  EXPECT_EQ(log_time(at(-5)), "0.000");  // before the epoch
}

TEST(DockLogFile, StartsAfreshOnlyPastOneMebibyte) {
  const struct {
    std::size_t size;
    bool kept;
  } cases[] = {{0, true}, {1048576, true}, {1048577, false}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("dock.log", std::string(c.size, 'x'));
    velmo::testing::FakeClock clock;
    clock.set_wall(at(12.25));
    DockLog log(clock);
    log.open((dir / "dock.log"));
    log.write("Free None");
    const std::string text = dir.read("dock.log");
    // Both lines carry the fake clock's 12.25 s, printed as 12.250; the started line comes from
    // open.
    const std::string tail = "12.250 started\n12.250 Free None\n";
    EXPECT_EQ(text, (c.kept ? std::string(c.size, 'x') : std::string()) + tail) << c.size;
  }
}

TEST(DockLogFile, NeverWritesThroughALink) {
  TempDir dir;
  dir.write("elsewhere", "precious\n");
  // dock.log is a symbolic link to another file; open must refuse it and leave that file
  // untouched.
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "dock.log").c_str()), 0);
  velmo::testing::FakeClock clock;
  clock.set_wall(at(1));
  DockLog log(clock);
  log.open((dir / "dock.log"));
  EXPECT_FALSE(log.is_open());
  // Writing to the closed log does nothing, so the link's target keeps its content.
  log.write("Free None");  // dropped
  EXPECT_EQ(dir.read("elsewhere"), "precious\n");

  // A folder that does not exist: no log, nothing created.
  log.open((dir / "no/dock.log"));
  // open does not create missing folders, so this path fails and no folder appears.
  EXPECT_FALSE(log.is_open());
  EXPECT_FALSE(fs::exists((dir / "no")));
}

}  // namespace
}  // namespace velmo_ui::dock::settings
