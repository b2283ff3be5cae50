/*
 * Tests for the profile code: entity unescaping, scanning attributes and list items, parsing
 * presets, scanning folders (order, uuid deduplication, damaged files), walking folders when reads
 * fail, the default folders, building the Look object, name lookup and its messages, name
 * compaction and the listing. Presets are written as text by xmp() from a Preset description, and
 * readdir is wrapped so that a test can make folder reads fail. The last test depends on no
 * earlier test in this file having called installed(), because use_dirs only affects the first
 * scan.
 */
#include "velmo_core/profiles.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <dirent.h>
#include <sys/stat.h>

#include "base/json.h"
#include "testing/temp_dir.h"

// Reads of folders as the walk makes them, failing where a test asks.
namespace {
// Compared with the name of each entry read. After one match it clears itself, so only that one
// read fails, and a test can check that it is empty to know the failure happened.
std::string lose_entry;   // the read that would give this entry fails instead, once
bool fail_reads = false;  // every read fails
}  // namespace

extern "C" dirent* __real_readdir(DIR* dir);
// Takes the place of readdir when the test is linked with symbol wrapping for readdir, and
// __real_readdir reaches the library's own function. A null result with errno set is how readdir
// reports an error, as distinct from null with errno unchanged at the end of a folder.
extern "C" dirent* __wrap_readdir(DIR* dir) {
  if (fail_reads) {
    errno = EIO;
    return nullptr;
  }
  dirent* e = __real_readdir(dir);
  // The real read has already moved past this entry, so the entry is lost rather than delayed.
  if (e != nullptr && !lose_entry.empty() && lose_entry == e->d_name) {
    lose_entry.clear();
    errno = EIO;
    return nullptr;
  }
  return e;
}

namespace velmo_core::profiles {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using velmo::testing::TempDir;

// A preset text shaped like the ones Lightroom and Camera Raw ship.
struct Preset {
  std::string name = "Vivid";
  std::string group = "Artistic";
  std::string uuid = "U1";
  std::string extra;  // more attributes, written inside the tag
  std::string type = "Look";
  std::string body;   // more elements after the name and group
};

// Type and uuid are always written. extra is pasted verbatim before the closing ">", so callers
// supply their own whitespace. An empty group leaves out the whole crs:Group element, which gives
// a preset with no group.
std::string xmp(const Preset& p) {
  std::string out =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF>\n  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
      "   crs:PresetType=\"" + p.type + "\"\n   crs:UUID=\"" + p.uuid + "\"\n" + p.extra + ">\n";
  out += "   <crs:Name>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">" + p.name +
         "</rdf:li>\n    </rdf:Alt>\n   </crs:Name>\n";
  if (!p.group.empty())
    out += "   <crs:Group>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">" + p.group +
           "</rdf:li>\n    </rdf:Alt>\n   </crs:Group>\n";
  out += p.body + "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  return out;
}

// The uuid is built from group and name, so two profiles here share a uuid only when both group
// and name match. The Listing test changes one uuid to keep a duplicate name.
Profile profile(std::string name, std::string group, Source source = Source::Adobe) {
  Profile p;
  p.name = std::move(name);
  p.group = std::move(group);
  p.uuid = p.group + "/" + p.name;
  p.source = source;
  return p;
}

// A decimal reference, a lowercase-x hex reference and a leading plus sign are decoded. Surrogate
// or out-of-range code points, an uppercase X, empty digits, unknown or uppercase entity names,
// and a bare "&" are left as written. The last case expects a four-byte UTF-8 sequence for a
// reference above the 16-bit range.
TEST(Profiles, Unescape) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#65;&#x41;&#x6a;&#x6A;&#+65;", "AAjjA"},
      {"&#xD800; &#1114112; &#X41; &#; &#x;", "&#xD800; &#1114112; &#X41; &#; &#x;"},
      {"&nbsp; &AMP; a & b", "&nbsp; &AMP; a & b"},
      {"&amp&lt; tail", "&amp&lt; tail"},  // the sequence runs to the first ";"
      {"R&amp;D &", "R&D &"},
      {"&#128247;", "\xF0\x9F\x93\xB7"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
}

// A space before the equals sign is accepted, a name with a hyphen is dropped, and a repeated name
// is kept at each occurrence, in file order.
TEST(Profiles, AttributesOfTheFirstDescriptionOnly) {
  std::string text =
      "<rdf:Description crs:A=\"1\" crs:B =\"x &amp; y\" crs:bad-name=\"2\" crs:A=\"3\""
      " crs:C = \"4\" crs:Gt=\"a>b\" crs:After=\"z\"> crs:Outside=\"no\""
      " <rdf:Description crs:Second=\"no\">";
  // "C = " has no quote right after its equals sign, so its name runs on to the next one; the
  // tag ends at the first ">", even inside a value, so that value has no end and the scan stops.
  std::vector<std::pair<std::string, std::string>> want{{"A", "1"}, {"B", "x & y"}, {"A", "3"}};
  EXPECT_EQ(attributes(text), want);
  // Attributes count only inside an rdf:Description tag.
  EXPECT_TRUE(attributes("<rdf:RDF crs:A=\"1\">").empty());
  // A truncated tag stops the scan without harm.
  EXPECT_EQ(attributes("<rdf:Description crs:A=\"1\" crs:B=\"unterminated").size(), 1u);
  // A name ending in "=" with no value gives no attribute.
  EXPECT_EQ(attributes("<rdf:Description crs:A=").size(), 0u);
}

// Spaces and the newline around the item text are trimmed after unescaping. A self-closing item
// gives "", which is different from a missing item (nullopt).
TEST(Profiles, AltText) {
  EXPECT_EQ(alt_text("<crs:Name><rdf:Alt><rdf:li xml:lang=\"x\">  A &amp; B \n</rdf:li>"
                     "</rdf:Alt></crs:Name>",
                     "Name"),
            "A & B");
  EXPECT_EQ(alt_text("<crs:Name><rdf:Alt><rdf:li xml:lang=\"x\"/></rdf:Alt></crs:Name>", "Name"),
            "");
  EXPECT_EQ(alt_text("<crs:Name><rdf:Alt></rdf:Alt></crs:Name>", "Name"), std::nullopt);
  EXPECT_EQ(alt_text("<crs:Name><rdf:li>x</rdf:li>", "Name"), std::nullopt);  // no end tag
  EXPECT_EQ(alt_text("<crs:Group><rdf:li>x</rdf:li></crs:Group>", "Name"), std::nullopt);
}

TEST(Profiles, ParseReadsTheFieldsAndRefusesWhatIsNoProfile) {
  Preset full;
  full.extra =
      "   crs:ConvertToGrayscale=\"True\" crs:SupportsAmount=\"True\"\n"
      "   crs:CameraModelRestriction=\"Canon EOS R5\" crs:ProfileGainTableMap=\"\"\n";
  auto p = parse(xmp(full), "/x/a.xmp", Source::Photographer);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Vivid");
  EXPECT_EQ(p->group, "Artistic");
  EXPECT_EQ(p->uuid, "U1");
  EXPECT_EQ(p->path, "/x/a.xmp");
  EXPECT_EQ(p->source, Source::Photographer);
  EXPECT_EQ(p->camera_restriction, "Canon EOS R5");
  // An empty ProfileGainTableMap value still sets gain_table_map, so the attribute's presence is
  // what counts.
  EXPECT_TRUE(p->monochrome && p->supports_amount && p->scene_referred && p->gain_table_map);
  // The camera restriction and the gain-table map each keep a profile from being offered.
  EXPECT_FALSE(p->offered());

  Preset plain;
  plain.group = "";
  // Lowercase "true" does not set monochrome, and an empty CameraModelRestriction gives no
  // restriction.
  plain.extra = "   crs:ConvertToGrayscale=\"true\" crs:CameraModelRestriction=\"\"\n";
  p = parse(xmp(plain), "p", Source::Adobe);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->group, "");
  EXPECT_FALSE(p->monochrome || p->supports_amount || p->gain_table_map || p->camera_restriction);
  EXPECT_TRUE(p->offered());

  Preset output_referred;
  output_referred.extra = "crs:SupportsSceneReferred=\"False\"";
  // A SupportsSceneReferred of "False" clears scene_referred, which makes the profile not offered.
  EXPECT_FALSE(parse(xmp(output_referred), "p", Source::Adobe)->offered());

  Preset develop = plain;
  develop.type = "Normal";
  Preset no_name = plain;
  // A name of only spaces is empty after trimming, so parse refuses it.
  no_name.name = " ";
  std::string self_closing = xmp(plain);
  self_closing.replace(self_closing.find("<rdf:li xml:lang=\"x-default\">Vivid</rdf:li>"),
                       std::string("<rdf:li xml:lang=\"x-default\">Vivid</rdf:li>").size(),
                       "<rdf:li xml:lang=\"x-default\"/>");
  std::string no_uuid = xmp(plain);
  // Replaces the eight characters of "crs:UUID", which leaves the preset with no uuid attribute.
  no_uuid.replace(no_uuid.find("crs:UUID"), 8, "crs:UUIX");
  for (const std::string& text : {xmp(develop), xmp(no_name), self_closing, no_uuid,
                                  std::string("<rdf:Description"), std::string()})
    EXPECT_FALSE(parse(text, "p", Source::Adobe)) << text;
}

TEST(Profiles, ScanOrdersDeduplicatesAndSkipsBadFiles) {
  TempDir adobe, settings, imported;
  auto put = [](const TempDir& dir, const char* rel, std::string name, std::string group,
                std::string uuid) {
    Preset p;
    p.name = std::move(name);
    p.group = std::move(group);
    p.uuid = std::move(uuid);
    return dir.write(rel, xmp(p));
  };
  put(adobe, "b/Zeta.xmp", "Zeta", "Artistic", "Z");
  // An uppercase extension still counts as xmp.
  put(adobe, "a/Color.XMP", "Adobe Color", "Profiles", "AC");
  put(adobe, "Vivid.xmp", "Vivid", "Artistic", "V");
  // The settings folder comes after the Adobe folder in the scan, so the Adobe file keeps uuid
  // "AC".
  put(settings, "Mine/Copy.xmp", "Copy of Color", "Mine", "AC");  // same uuid: Adobe's wins
  put(settings, "Mine/Warm.xmp", "Warm", "Mine", "W");
  put(settings, "Mine/Warm2.xmp", "Warm duplicate", "Mine", "W");  // later path loses
  put(settings, "Mine/notes.txt", "Txt", "Mine", "T");
  // std::filesystem treats a file name with only a leading dot as a stem with no extension, so
  // this file is not read.
  put(settings, ".xmp", "Hidden", "Mine", "H");  // a dot file has no extension
  put(imported, "Old.xmp", "Alpha", "", "A");

  // Files that must be skipped without harm.
  Preset truncated;
  truncated.uuid = "T1";
  // Cut to 200 bytes, before the name element, so parse refuses it.
  settings.write("bad/truncated.xmp", xmp(truncated).substr(0, 200));
  settings.write("bad/binary.xmp", std::string("\xff\xfe\x00\x01<rdf:Description", 20));
  Preset invalid_utf8;
  invalid_utf8.name = "Bad \xC3";
  invalid_utf8.uuid = "T2";
  // The name ends inside a UTF-8 sequence. The expected list below leaves this file out.
  settings.write("bad/utf8.xmp", xmp(invalid_utf8));
  Preset huge;
  huge.uuid = "T3";
  // The body alone reaches MAX_FILE_BYTES, so the file exceeds the limit and is not read.
  huge.body = std::string(MAX_FILE_BYTES, ' ');
  settings.write("bad/huge.xmp", xmp(huge));
  // Long runs of "&" and ";" in an unterminated tag. The test only needs the scan to finish and
  // skip the file.
  settings.write("bad/entities.xmp", std::string(100000, '&') + "<rdf:Description crs:" +
                                         std::string(100000, '&') + "=\"" +
                                         std::string(5000, ';'));
  // A FIFO with no writer would block a plain read, so the test can finish only if the scan does
  // not read it.
  ASSERT_EQ(::mkfifo((settings / "bad/fifo.xmp").c_str(), 0600), 0);
  // A link back to the settings root. It would loop forever if links to folders were followed.
  fs::create_directory_symlink(settings.path(), settings / "bad/loop");
  fs::create_directory(settings / "locked");
  settings.write("locked/x.xmp", "");
  ::chmod((settings / "locked").c_str(), 0);

  auto list = scan({{adobe.path(), Source::Adobe},
                    {settings.path(), Source::Photographer},
                    {imported.path(), Source::Photographer},
                    {adobe / "missing", Source::Adobe}});
  ::chmod((settings / "locked").c_str(), 0700);
  std::vector<std::string> got;
  for (const auto& p : list) got.push_back(p.group + "/" + p.name);
  // Adobe profiles come first, then the photographer's. Within each source, group sorts before
  // name, so the empty group of "Alpha" sorts before "Mine".
  EXPECT_EQ(got, (std::vector<std::string>{"Artistic/Vivid", "Artistic/Zeta",
                                           "Profiles/Adobe Color", "/Alpha", "Mine/Warm"}));
  // The stored path keeps the file's uppercase extension.
  EXPECT_EQ(list[2].path, fs::path(adobe / "a/Color.XMP"));
  EXPECT_EQ(list[4].path, fs::path(settings / "Mine/Warm.xmp"));

  EXPECT_TRUE(scan({}).empty());
}

// A failed read of one entry loses that entry only; a folder whose reads all fail gives nothing
// and does not hold the walk.
TEST(Profiles, WalkGoesOnAfterAFailedRead) {
  TempDir dir;
  for (const char* name : {"a.xmp", "b.xmp", "c.xmp", "sub/d.xmp"}) dir.write(name, "");
  std::vector<fs::path> all = walk(dir.path());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 4u);

  // Losing "sub" loses sub/d.xmp with it, so the expected list drops every path whose first
  // component is the lost name.
  for (const char* lost : {"a.xmp", "b.xmp", "c.xmp", "sub"}) {
    lose_entry = lost;
    std::vector<fs::path> got = walk(dir.path());
    EXPECT_TRUE(lose_entry.empty()) << lost;  // the read did fail
    lose_entry.clear();
    std::sort(got.begin(), got.end());
    std::vector<fs::path> expected;
    for (const auto& p : all)
      if (p.lexically_relative(dir.path()).begin()->string() != lost) expected.push_back(p);
    EXPECT_EQ(got, expected) << lost;
  }

  // With every read failing, even the root folder gives no entries, and walk still returns.
  fail_reads = true;
  std::vector<fs::path> none = walk(dir.path());
  fail_reads = false;
  EXPECT_TRUE(none.empty());
}

TEST(Profiles, DefaultDirsFollowTheHomeFolder) {
  auto dirs = default_dirs(fs::path("/Users/ann/Library/Application Support"));
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0].path,
            "/Applications/Adobe Lightroom Classic/Adobe Lightroom Classic.app/Contents/"
            "Resources/Settings/Adobe/Profiles");
  EXPECT_EQ(dirs[0].source, Source::Adobe);
  EXPECT_EQ(dirs[1].path, "/Users/ann/Library/Application Support/Adobe/CameraRaw/Settings");
  EXPECT_EQ(dirs[2].path,
            "/Users/ann/Library/Application Support/Adobe/CameraRaw/ImportedSettings");
  EXPECT_EQ(dirs[2].source, Source::Photographer);
  // With no Application Support folder, only the application's Adobe folder is left.
  EXPECT_EQ(default_dirs(std::nullopt).size(), 1u);
}

TEST(Profiles, LookFromTheFile) {
  Preset p;
  p.extra =
      "   crs:Version=\"14.0\" crs:ProcessVersion=\"11.0\" crs:Cluster=\"Creative\"\n"
      "   crs:Copyright=\"&#169; Someone\" crs:SupportsAmount=\"True\"\n"
      "   crs:SupportsMonochrome=\"True\" crs:SupportsOutputReferred=\"false\"\n"
      "   crs:Half=\"2.5\" crs:Plus=\"+5\" crs:Minus=\"-7\" crs:Exp=\"1e5\" crs:Empty=\"\"\n"
      "   crs:Dots=\"1.2.3\" crs:Signs=\"--4\" crs:Big=\"99999999999999999999\"\n"
      "   crs:Table_ABC=\"123\" crs:Flag=\"True\" crs:Off=\"False\" crs:Text=\"Adobe Standard\"\n"
      "   crs:Repeat=\"1\" crs:Repeat=\"2\" crs:LookTable=\"E1\"\n";
  // Red contains one item that is not a number pair, and Green has a single item with signs and no
  // space after the comma. Blue is not given.
  p.body =
      "   <crs:ToneCurvePV2012>\n    <rdf:Seq>\n     <rdf:li>0, 0</rdf:li>\n"
      "     <rdf:li>255, 255</rdf:li>\n    </rdf:Seq>\n   </crs:ToneCurvePV2012>\n"
      "   <crs:ToneCurvePV2012Red>\n    <rdf:Seq>\n     <rdf:li>0, 0</rdf:li>\n"
      "     <rdf:li>12, x</rdf:li>\n    </rdf:Seq>\n   </crs:ToneCurvePV2012Red>\n"
      "   <crs:ToneCurvePV2012Green><rdf:Seq><rdf:li>-1,+2</rdf:li></rdf:Seq>"
      "</crs:ToneCurvePV2012Green>\n";
  std::string text = xmp(p);
  auto prof = parse(text, "p.xmp", Source::Photographer);
  ASSERT_TRUE(prof);
  Json built = look_from(text, *prof, nullptr, 1);
  Json params = built["Parameters"];
  // A decimal becomes a double and a sign-prefixed whole number becomes an integer. An exponent,
  // an empty value, several dots and a double sign stay strings. A whole number too large for an
  // integer becomes a double.
  EXPECT_EQ(params["Half"], 2.5);
  EXPECT_TRUE(params["Plus"].is_number_integer());
  EXPECT_EQ(params["Plus"], 5);
  EXPECT_EQ(params["Minus"], -7);
  EXPECT_EQ(params["Big"], 99999999999999999999.0);
  for (const char* key : {"Exp", "Empty", "Dots", "Signs", "Table_ABC", "Text"})
    EXPECT_TRUE(params[key].is_string()) << key;
  EXPECT_EQ(params["Dots"], "1.2.3");
  // Values of attributes named Table_ stay strings even when they are all digits.
  EXPECT_EQ(params["Table_ABC"], "123");
  EXPECT_EQ(params["Flag"], true);
  EXPECT_EQ(params["Off"], false);
  // A repeated attribute takes its last value.
  EXPECT_EQ(params["Repeat"], 2);
  EXPECT_EQ(params["ToneCurvePV2012"], Json({0, 0, 255, 255}));
  // A curve is an array of alternating coordinates, and one item that does not parse empties the
  // whole array.
  EXPECT_EQ(params["ToneCurvePV2012Red"], Json::array());   // one bad item empties it
  EXPECT_EQ(params["ToneCurvePV2012Green"], Json({-1, 2}));
  EXPECT_EQ(params["ToneCurvePV2012Blue"], Json::array());  // missing
  // Keys the file lacks still appear, with "" or [] values.
  EXPECT_EQ(params["ToneCurveName2012"], "");
  EXPECT_EQ(params["ProcessVersion"], "11.0");
  EXPECT_EQ(params["Version"], "14.0");
  // These keys are moved out of Parameters into the top-level object, or dropped.
  for (const char* key : {"UUID", "Cluster", "Copyright", "PresetType", "SupportsAmount",
                          "SupportsMonochrome", "SupportsOutputReferred"})
    EXPECT_FALSE(params.contains(key)) << key;
  EXPECT_EQ(params["AILook"], Json::array());
  EXPECT_EQ(params["FilterList"], Json::array());
  EXPECT_EQ(params["PointColors"], Json::array());

  Json shell = built;
  shell.erase("Parameters");
  EXPECT_EQ(velmo::json::dump(shell),
            "{\"Amount\":1.0,\"Cluster\":\"Creative\",\"Copyright\":\"\xC2\xA9 Someone\","
            "\"Group\":{\"x-default\":\"Artistic\"},\"Name\":\"Vivid\",\"SupportsAmount\":true,"
            "\"SupportsMonochrome\":true,\"SupportsOutputReferred\":false,\"UUID\":\"U1\"}");

  // The photo's own process version wins; an "Adobe" cluster is left out.
  Json current = {{"Parameters", {{"ProcessVersion", "15.4"}}}};
  std::string adobe = text;
  adobe.replace(adobe.find("Creative"), 8, "Adobe");
  // The current look's ProcessVersion replaces the file's, while Version keeps the file's value.
  // Amount 0.5 is passed through.
  Json second = look_from(adobe, *prof, &current, 0.5);
  EXPECT_EQ(second["Parameters"]["ProcessVersion"], "15.4");
  EXPECT_EQ(second["Parameters"]["Version"], "14.0");
  EXPECT_FALSE(second.contains("Cluster"));
  EXPECT_EQ(second["Amount"], 0.5);

  // look() reads the file again; a missing one gives the message.
  TempDir dir;
  // write returns the path of the file it wrote.
  prof->path = dir.write("p.xmp", text);
  auto read = look(*prof, nullptr, 1);
  ASSERT_TRUE(read);
  // look() on the file gives exactly what look_from gave for the same text.
  EXPECT_EQ(*read, built);
  prof->path = dir / "gone.xmp";
  auto gone = look(*prof, nullptr, 1);
  ASSERT_FALSE(gone);
  // The message holds the full path and the system's text for the error.
  EXPECT_EQ(gone.error(),
            "cannot read the profile " + prof->path.string() + ": No such file or directory");
}

TEST(Profiles, FindAndItsMessages) {
  std::vector<Profile> list{profile("Vivid", "Artistic"), profile("Vivid", "Modern"),
                            profile("Adobe Color", "Profiles"), profile("Adobe Portrait", "Profiles"),
                            profile("Portrait \"Soft\"", "Mine", Source::Photographer)};
  Profile camera = profile("Camera Standard", "Camera Matching");
  camera.camera_restriction = "Nikon Z 8";
  Profile adaptive = profile("Adaptive Color", "Adaptive");
  adaptive.gain_table_map = true;
  Profile output = profile("Old Style", "Legacy");
  output.scene_referred = false;
  list.push_back(camera);
  list.push_back(adaptive);
  list.push_back(output);

  auto found = [&](const char* name) {
    auto r = find(list, name);
    return r ? (*r)->group + "/" + (*r)->name : "error: " + r.error();
  };
  // Matching ignores case and extra spaces, before, inside and after the name.
  EXPECT_EQ(found("  adobe   COLOR "), "Profiles/Adobe Color");
  // A group/name form chooses between same-named profiles, also case-insensitively.
  EXPECT_EQ(found("artistic/vivid"), "Artistic/Vivid");
  EXPECT_EQ(found("Vivid"),
            "error: several profiles are named \"Vivid\"; give the group too: "
            "\"Artistic/Vivid\", \"Modern/Vivid\"");
  // Each reason for a profile not being offered gets its own message, which quotes the name as the
  // caller wrote it.
  EXPECT_EQ(found("camera standard"),
            "error: the profile \"camera standard\" is not offered: it is made for one camera "
            "model, which Velmo cannot check");
  EXPECT_EQ(found("Adaptive Color"),
            "error: the profile \"Adaptive Color\" is not offered: Adobe's Adaptive profiles use "
            "an AI map that Velmo has not tested");
  EXPECT_EQ(found("Old Style"),
            "error: the profile \"Old Style\" is not offered: it is not for raw files");
  // With no exact match, close names are suggested.
  EXPECT_EQ(found("adobe portrait soft"),
            "error: no profile named \"adobe portrait soft\"; close names: Adobe Portrait, "
            "Portrait \"Soft\", Adobe Color");
  // Quotes inside the name are escaped in the message. With no close names, the message ends with
  // "is installed".
  EXPECT_EQ(found("Nothing \"x\" a"),
            "error: no profile named \"Nothing \\\"x\\\" a\" is installed");
  // Quotes in the name are part of what is matched.
  EXPECT_EQ(found("portrait \"soft\""), "Mine/Portrait \"Soft\"");
}

// Only five suggestions are kept, so "Warm 3" and "Other" are dropped. Names with equal scores are
// ordered by name, which is why "Warm 1" comes before "Warm 2".
TEST(Profiles, CloseNamesKeepFiveByScoreThenName) {
  std::vector<Profile> list;
  for (const char* n : {"Warm 1", "Warm 2", "Warm Look", "Cool Warm Look", "Look", "Warm 3",
                        "Other"})
    list.push_back(profile(n, "G"));
  auto r = find(list, "warm look x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "no profile named \"warm look x\"; close names: Cool Warm Look, Warm Look, Look, "
            "Warm 1, Warm 2");
}

// A run needs three or more consecutive numbers with the same stem, a space, and digits to the
// end. Zero padding is kept, and the digit count may grow within a run ("A 8–10"). "X1 2" has
// another stem, and "N 3x" is not a number.
TEST(Profiles, Compact) {
  struct Case {
    std::vector<std::string> names;
    const char* out;
  } cases[] = {
      {{"Look 01", "Look 02", "Look 03", "Look 05"}, "Look 01\u201303, Look 05"},
      {{"Look 1", "Look 2"}, "Look 1, Look 2"},
      {{"A 8", "A 9", "A 10", "B 11"}, "A 8\u201310, B 11"},
      {{"Look 1", "Look 2", "Look 3", "Other 4", "Other 5", "Other 6", "Other 7"},
       "Look 1\u20133, Other 4\u20137"},
      {{"X 1", "X1 2", "X 3"}, "X 1, X1 2, X 3"},
      {{"Big 4294967295", "Big 4294967296", "Big 0"}, "Big 4294967295, Big 4294967296, Big 0"},
      {{"N 1", "N 2", "N 3x"}, "N 1, N 2, N 3x"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.names), c.out);
}

// One "Film 1" is given a uuid of its own, so both copies are listed as profiles.
TEST(Profiles, Listing) {
  std::vector<Profile> list{profile("Adobe Color", "Profiles"), profile("Adobe Vivid", "Profiles"),
                            profile("Vintage 01", "Vintage"), profile("Vintage 02", "Vintage"),
                            profile("Vintage 03", "Vintage")};
  for (const char* n : {"Film 5", "Film 4", "Film 3", "Film 2", "Film 1", "Film 1"})
    list.push_back(profile(n, "Films", Source::Photographer));
  list.back().uuid = "other";
  list.push_back(profile("Solo", "", Source::Photographer));
  list.push_back(profile("A", "Pair", Source::Photographer));
  list.push_back(profile("B", "Pair", Source::Photographer));
  Profile hidden = profile("Hidden", "Profiles");
  hidden.camera_restriction = "X";
  list.push_back(hidden);
  // "Films" is counted as 5, and with threshold 2 it is cut to its first two names and an
  // ellipsis. The Adobe group "Vintage" has three names and is not cut. "Pair" equals the
  // threshold, so it is listed in full. The camera-restricted profile is left out.
  EXPECT_EQ(listing(list, 2),
            "Adobe's: Profiles: Adobe Color, Adobe Vivid; Vintage: Vintage 01\u201303.\n"
            "The photographer's: Films (5): Film 1, Film 2, \u2026; (no group): Solo; Pair: A, B.");
  EXPECT_EQ(listing({profile("x", "y", Source::Photographer)}, 2), "The photographer's: y: x.");
  // A list with only profiles that are not offered gives the same text as an empty list.
  EXPECT_EQ(listing({hidden}, 2), "No profiles were found on this computer.");
  EXPECT_EQ(listing({}, 2), "No profiles were found on this computer.");
}

TEST(Profiles, InstalledScansOnceTheFoldersGiven) {
  TempDir dir;
  Preset p;
  dir.write("one.xmp", xmp(p));
  use_dirs({{dir.path(), Source::Photographer}});
  const auto& first = installed();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "Vivid");
  Preset q;
  q.uuid = "U2";
  dir.write("two.xmp", xmp(q));
  // installed() has already scanned, so this call has no effect and two.xmp is never read.
  use_dirs({});
  EXPECT_EQ(&installed(), &first);
  EXPECT_EQ(installed().size(), 1u);
}

}  // namespace
}  // namespace velmo_core::profiles
