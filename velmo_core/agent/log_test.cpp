// Index of this file:
// [SECTION] Lines as written and read
// [SECTION] The session folder
// [SECTION] A torn last line

#include "velmo_core/agent/log.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include <unistd.h>

#include "base/json.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace velmo_core::agent::log {
namespace {

namespace fs = std::filesystem;
using anthropic::types::ContentBlock;
using anthropic::types::Role;
using anthropic::types::TextBlock;

// Every log made with fixed(kJan14) gets folder names beginning 20250114T093012Z and this started
// time.
constexpr std::int64_t kJan14 = 1736847012;  // 2025-01-14T09:30:12Z

using velmo::testing::TempDir;

// Creates the parent folders first, so tests can place files where no folder exists yet. An
// existing file is overwritten.
void write_file(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Only the uuid changes between tests. The other fields give the session line its fixed photo
// object.
photo::PhotoInfo photo_of(std::string uuid, std::int64_t id = 12345) {
  photo::PhotoInfo p;
  p.photo_id = id;
  p.uuid = std::move(uuid);
  p.file_name = "DSC_0001.NEF";
  p.file_format = "RAW";
  p.dimensions = photo::Size{6000, 4000};
  return p;
}

// A clock whose wall time stands at the given second (nothing here sleeps on it).
velmo::Clock& fixed(std::int64_t seconds) {
  // One clock serves every caller, and each call moves its wall time. A log keeps a pointer to its
  // clock, so logs made earlier see the new time too.
  static velmo::testing::FakeClock clock;
  clock.set_wall_seconds(seconds);
  return clock;
}

Entry note(std::string text) { return Entry{Entry::Note{std::move(text)}}; }

Entry message(Role role, std::vector<ContentBlock> content, bool turn_start = false) {
  return Entry{Entry::Message{role, turn_start, std::move(content)}};
}

ContentBlock text(std::string t) { return ContentBlock(TextBlock{std::move(t), std::nullopt, {}}); }

// Lists the entries' kinds in order, so that a log's contents can be compared in one assertion.
std::vector<std::string> kinds(const SessionLog& log) {
  std::vector<std::string> out;
  for (const auto& e : log.entries()) out.emplace_back(e.kind());
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Lines as written and read
//-----------------------------------------------------------------------------------------------

TEST(SessionLogLines, WrittenInTheirFixedForm) {
  // NaN is put into several fields below, and each of them is written as null.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Entry::Session session;
  session.started = "2025-01-14T09:30:12Z";
  session.photo = photo_of("U-1");

  Entry::Call call;
  call.n = 2;
  call.model = "m";
  call.usage.input_tokens = 10;
  call.usage.output_tokens = 3;
  call.usage.cache_read_input_tokens = 7;
  call.elapsed_ms = 1500;
  // A NaN cost is written as null. Null reads back as no cost, which is written as null again, so
  // the round trip below still matches.
  call.cost = nan;

  // The copy fills every optional field, and those are written as values where the first call had
  // nulls.
  Entry::Call priced = call;
  priced.stop_reason = "end_turn";
  priced.first_text_ms = 20;
  priced.request_id = "req_1";
  priced.cost = 0.0125;

  measure::Reading reading;
  reading.label = "sky";
  reading.x = 0.25;
  reading.y = 0.5;
  reading.patch = 5;
  // Lab values are written with a decimal point, so 50 becomes 50.0, while srgb stays integral.
  // clipped and gamut_edge are left unset and come out as 0.0.
  reading.lab = {50, -1.5, nan};
  reading.srgb = {1, 2, 3};
  reading.lightroom = {10, 20, 30};
  reading.spread = nan;

  // A block held whole is written with its keys in ascending order, whatever order it came in.
  auto ref = ContentBlock::from_json(
      R"({"width":1600,"type":"image_ref","note":"after","media_type":"image/jpeg","height":1067,"file":"images/0003.jpg"})");
  ASSERT_TRUE(ref);

  // Each case pairs an entry with its exact line. A missing session id and a missing shown image
  // leave their keys out, while the other absent options are written as null. Photo keys are
  // camelCase, and block and framing keys come sorted. 0.1 + 0.2 is written with the 17 digits
  // that read back to the same double.
  const struct {
    Entry entry;
    const char* line;
  } cases[] = {
      {Entry{session},
       R"({"kind":"session","version":1,"started":"2025-01-14T09:30:12Z","model":"","effort":null,"photo":{"photoId":12345,"uuid":"U-1","fileName":"DSC_0001.NEF","fileFormat":"RAW","dimensions":{"height":4000,"width":6000},"croppedDimensions":null,"isVirtualCopy":false,"availableForEditing":true}})"},
      {message(Role::User, {text("hi"), *ref}, true),
       R"({"kind":"message","role":"user","turn_start":true,"content":[{"type":"text","text":"hi"},{"file":"images/0003.jpg","height":1067,"media_type":"image/jpeg","note":"after","type":"image_ref","width":1600}]})"},
      {message(Role::Assistant, {image_ref("images/0001.jpg", 10, 20, "")}),
       R"({"kind":"message","role":"assistant","turn_start":false,"content":[{"file":"images/0001.jpg","height":20,"media_type":"image/jpeg","note":"","type":"image_ref","width":10}]})"},
      {Entry{call},
       R"({"kind":"call","n":2,"model":"m","usage":{"input_tokens":10,"output_tokens":3,"cache_read_input_tokens":7},"stop_reason":null,"elapsed_ms":1500,"first_text_ms":null,"request_id":null,"cost":null})"},
      {Entry{priced},
       R"({"kind":"call","n":2,"model":"m","usage":{"input_tokens":10,"output_tokens":3,"cache_read_input_tokens":7},"stop_reason":"end_turn","elapsed_ms":1500,"first_text_ms":20,"request_id":"req_1","cost":0.0125})"},
      {Entry{Entry::Discarded{"cancelled by the photographer", "Half"}},
       R"({"kind":"discarded","reason":"cancelled by the photographer","partial_text":"Half"})"},
      {note("look again"), R"({"kind":"note","text":"look again"})"},
      {Entry{Entry::Shown{"Snapshot", std::nullopt}}, R"({"kind":"shown","text":"Snapshot"})"},
      {Entry{Entry::Shown{"Snapshot", "images/0002.jpg"}},
       R"({"kind":"shown","text":"Snapshot","image":"images/0002.jpg"})"},
      {Entry{Entry::Measured{std::nullopt, {Measurement{reading, "images/0004.jpg"}}, true}},
       R"({"kind":"measured","spots":[{"reading":{"label":"sky","x":0.25,"y":0.5,"patch":5,"lab":[50.0,-1.5,null],"srgb":[1,2,3],"lightroom":[10.0,20.0,30.0],"spread":null,"clipped":0.0,"gamut_edge":0.0},"closeup":"images/0004.jpg"}],"pointed":true})"},
      {Entry{Entry::Framing{"images/0001.jpg", nlohmann::json::parse(R"({"orientation":"AB","CropTop":0.1,"CropAngle":0})")}},
       R"({"kind":"framing","file":"images/0001.jpg","keys":{"CropAngle":0,"CropTop":0.1,"orientation":"AB"}})"},
      {Entry{Entry::Prune{std::string(kPastImageBudget), 41000}},
       R"({"kind":"prune","reason":"past the image budget","image_tokens":41000})"},
      {Entry{Entry::TurnEnd{"answered", 3, 9000, nan}},
       R"({"kind":"turn_end","outcome":"answered","calls":3,"elapsed_ms":9000,"cost":null})"},
      {Entry{Entry::TurnEnd{"answered", 3, 9000, 0.1 + 0.2}},
       R"({"kind":"turn_end","outcome":"answered","calls":3,"elapsed_ms":9000,"cost":0.30000000000000004})"},
  };
  // Writing, reading and writing again must give the same bytes. A null cost reads back as NaN in
  // a turn_end and as no value in a call, and both write null again.
  for (const auto& c : cases) {
    const std::string line = c.entry.to_json();
    EXPECT_EQ(line, c.line);
    // Read back, each line writes again the same.
    auto back = Entry::from_json(line);
    ASSERT_TRUE(back) << line << "\n" << back.error();
    EXPECT_EQ(back->to_json(), line);
  }
}

// Each case is a line paired with part of the error it must give, or nullptr when the line must
// read. Unknown keys are ignored, and key order and surrounding white space are free. A repeated
// key fails even inside a nested value, and errors name the field that broke.
TEST(SessionLogLines, ReadingRules) {
  const struct {
    std::string line;
    const char* error;  // a part of the error; nullptr: the line reads
  } cases[] = {
      {R"({"kind":"note","text":"x","extra":1})", nullptr},
      {R"( {"text":"x","kind":"note"} )", nullptr},
      {R"({"kind":"note"})", "missing field \"text\""},
      {R"({"kind":"note","text":"x","text":"y"})", "duplicate key \"text\""},
      {R"({"kind":"shown","text":"x","image":{"a":1,"a":2}})", "duplicate key \"a\""},
      {R"({"kind":"notes","text":"x"})",
       "unknown kind \"notes\", expected one of \"session\", \"measured\", \"message\", \"call\", "
       "\"discarded\", \"note\", \"shown\", \"framing\", \"prune\", \"turn_end\""},
      {R"({"kind":"note","text":"\ud83d\ude00"})", nullptr},  // a surrogate pair: one character
      {R"({"kind":"note","text":"\ud83d x"})", "lone high surrogate in a \\u escape at column 30"},
      {R"({"kind":"note","text":"\q"})", "invalid escape in a string at column 25"},
      {R"({"text":"x"})", "missing field \"kind\""},
      {R"({"kind":7,"text":"x"})", "\"kind\": invalid type: an integer, expected a string"},
      {R"(["kind","note"])", "invalid type: an array, expected an object"},
      {R"({"kind":"note","text":"x"}{"kind":"note","text":"y"})", "unexpected text after the value at column 27"},
      {R"({"kind":"note","text":5})", "\"text\": invalid type: an integer, expected a string"},
      {R"({"kind":"message","role":"user","content":[]})", nullptr},
      {R"({"kind":"message","role":"robot","content":[]})", "\"role\": unknown variant"},
      {R"({"kind":"message","role":"user","content":"hi"})", "\"content\": invalid type: a string"},
      {R"({"kind":"message","role":"user","turn_start":null,"content":[]})", "\"turn_start\""},
      {R"({"kind":"turn_end","outcome":"answered","calls":1,"elapsed_ms":5})", "missing field \"cost\""},
      {R"({"kind":"turn_end","outcome":"answered","calls":1,"elapsed_ms":5,"cost":null})", nullptr},
      {R"({"kind":"turn_end","outcome":"answered","calls":4294967296,"elapsed_ms":5,"cost":0})", "\"calls\": 4294967296 is too large"},
      {R"({"kind":"turn_end","outcome":"answered","calls":1.0,"elapsed_ms":5,"cost":0})", "\"calls\": invalid type: a number"},
      {R"({"kind":"turn_end","outcome":"answered","calls":-1,"elapsed_ms":5,"cost":0})", "\"calls\": invalid type: an integer"},
      {R"({"kind":"prune","reason":"the cache has expired","image_tokens":18446744073709551615})", nullptr},
      {R"({"kind":"call","n":1,"model":"m","usage":{},"elapsed_ms":0})", nullptr},
      {R"({"kind":"call","n":1,"model":"m","usage":{"input_tokens":"3"},"elapsed_ms":0})", "\"usage\": input_tokens"},
      {R"({"kind":"call","n":1,"model":"m","usage":{},"elapsed_ms":0,"cost":"free"})", "\"cost\""},
      {R"({"kind":"session","version":1,"id":null,"started":"s","model":"","photo":{"photoId":1,"uuid":"u"}})", "\"id\""},
      {R"({"kind":"session","version":1,"started":"s","model":"","photo":{"photoId":1}})", "\"photo\": missing field"},
      {R"({"kind":"framing","file":"f","keys":[]})", "\"keys\": invalid type: an array"},
      {R"({"kind":"measured","spots":[{"closeup":"c"}]})", "\"spots\"[0]: missing field \"reading\""},
      {R"({"kind":"measured","spots":[{"reading":{"label":"a","x":null,"y":0,"patch":5,"lab":[0,0,null],"srgb":[0,0,0],"lightroom":[0,0,0],"spread":0,"clipped":0,"gamut_edge":0},"closeup":"c"}]})", nullptr},
      {R"({"kind":"measured","spots":[{"reading":{"label":"a","x":0,"y":0,"patch":5,"lab":[0,0,0],"srgb":[0,0,0],"lightroom":[0,0,0],"spread":0,"clipped":0},"closeup":"c"}]})", "a reading needs \"gamut_edge\""},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded: deeper than 128 levels"},
      {R"({"kind":"note","text":"x","deep":)" + std::string(120, '[') + std::string(120, ']') + "}", nullptr},
  };
  // Numeric fields take only non-negative integers that fit. calls refuses 4294967296, one past
  // the 32-bit range, and also refuses 1.0 and -1, while image_tokens reads 18446744073709551615,
  // the 64-bit maximum. A missing turn_start reads as false but a null one fails, and a session id
  // present as null fails too. The 120 brackets under an ignored key read, because together with
  // the enclosing object they make 121 levels.
  for (const auto& c : cases) {
    auto entry = Entry::from_json(c.line);
    if (c.error == nullptr) {
      EXPECT_TRUE(entry) << c.line << "\n" << entry.error();
    } else if (entry) {
      ADD_FAILURE() << "read: " << c.line;
    } else {
      EXPECT_NE(entry.error().find(c.error), std::string::npos) << c.line << "\n" << entry.error();
    }
  }

  // What the readable ones hold.
  auto message = Entry::from_json(R"({"kind":"message","role":"assistant","content":[{"type":"text","text":"a"}]})");
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->get<Entry::Message>()->turn_start);
  auto turn_end = Entry::from_json(R"({"kind":"turn_end","outcome":"o","calls":1,"elapsed_ms":5,"cost":null})");
  // A null cost reads as NaN for a turn_end's plain double but as no value for a call's optional
  // cost.
  EXPECT_TRUE(std::isnan(turn_end->get<Entry::TurnEnd>()->cost));
  auto call = Entry::from_json(R"({"kind":"call","n":1,"model":"m","usage":{},"elapsed_ms":0,"cost":null})");
  EXPECT_FALSE(call->get<Entry::Call>()->cost.has_value());
}

// The log's own JSON reader reads what the general one reads, to the number's form, and refuses
// what it refuses, nesting deeper than 128 levels included.
TEST(SessionLogLines, JsonReaderAgreesWithTheGeneralReader) {
  // Each text must read in both readers to equal values of the same JSON type that print alike.
  // The list covers integers just past the signed and unsigned 64-bit ranges, an exponent small
  // enough to underflow, escapes, surrogate pairs and raw UTF-8.
  const std::string readable[] = {
      "0", "-0", "12", "-12", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1.5", "-0.0", "1e5", "1E+5", "2.5e-3", "0.1", "1e-400", "4.9e-324",
      "123456789012345678901234567890", R"("")", R"("a\"b\\c\/d\b\f\n\r\t")",
      R"("\u00e9\u20AC\ud83d\udcf7")", R"("\u0000")", "\"ünï — 📷\"", "true", "false", "null", "[]", "{}",
      " \t\r\n[1, {\"a\": [true, null]}, \"x\"] \n", R"({"b":1,"a":{"b":2},"":[]})",
  };
  for (const auto& text : readable) {
    auto ours = read_json(text);
    auto general = velmo::json::parse(text, velmo::json::Repeated::Refuse);
    ASSERT_TRUE(general) << text;
    ASSERT_TRUE(ours) << text << ": " << ours.error();
    EXPECT_TRUE(velmo::json::strict_equal(*ours, *general)) << text;
    EXPECT_EQ(ours->type(), general->type()) << text;
    EXPECT_EQ(velmo::json::dump(*ours), velmo::json::dump(*general)) << text;
  }
  // Both readers must refuse every one of these: an overflowing exponent, leading zeros and other
  // malformed numbers, trailing commas, unquoted keys, truncated text, lone or mismatched
  // surrogates, a raw tab in a string, keys repeated at any depth, and 129 nested arrays.
  const std::string refused[] = {
      "", " ", "1e400", "-1e400", "01", "-", "+1", "1.", ".5", "1e", "1e+", "--1", "0x10", "NaN", "Infinity", "tru", "nul",
      "[1,]", R"({"a":1,})", "{a:1}", "[1 2]", "1 2", R"({"a" 1})", "[", "{", R"("abc)", R"("a\x")",
      R"("\u12")", R"("\ud83d")", R"("\udcf7")", R"("\ud83d\u0041")", "\"tab\there\"", R"({"a":1,"a":2})",
      R"([{"a":{"b":1,"b":1}}])", std::string(129, '[') + std::string(129, ']'),
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(velmo::json::parse(text, velmo::json::Repeated::Refuse)) << text;
    EXPECT_FALSE(read_json(text)) << text;
  }
  // Exactly 128 levels still read.
  EXPECT_TRUE(read_json(std::string(128, '[') + std::string(128, ']')));
  // 64 arrays followed by 65 objects make 129 levels. The 64 brackets and 64 five-byte object
  // openings fill 384 bytes, so the 129th level opens at column 385. The text never closes, but
  // the depth error is reported first.
  std::string deep(64, '[');
  for (int i = 0; i < 65; ++i) deep += R"({"a":)";
  EXPECT_EQ(read_json(deep).error(), "recursion limit exceeded: deeper than 128 levels at column 385");
}

TEST(SessionLogLines, ImageReferences) {
  // A block made by image_ref reads back field for field.
  const auto ref = as_image_ref(image_ref("images/0001.jpg", 1600, 1067, "first look"));
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->file, "images/0001.jpg");
  EXPECT_EQ(ref->note, "first look");
  EXPECT_EQ(ref->width, 1600u);
  EXPECT_EQ(ref->height, 1067u);

  auto block = [](const char* json) { return ContentBlock::from_json(json).value(); };
  // Sides that are not non-negative integers read as 0; their low 32 bits otherwise.
  auto odd = as_image_ref(block(R"({"type":"image_ref","file":"f","width":-3,"height":4294967297,"note":5})"));
  ASSERT_TRUE(odd);
  // 4294967297 is 2^32 + 1, so its low 32 bits give 1, and a note that is not a string reads as
  // empty.
  EXPECT_EQ(odd->width, 0u);
  EXPECT_EQ(odd->height, 1u);
  EXPECT_EQ(odd->note, "");
  // A block without a file is no reference, and neither is an image block or a text that only
  // looks like a file name.
  EXPECT_FALSE(as_image_ref(block(R"({"type":"image_ref","width":3})")));
  EXPECT_FALSE(as_image_ref(block(R"({"type":"image","file":"f"})")));
  EXPECT_FALSE(as_image_ref(text("images/0001.jpg")));

  // Tool results' content counts, in place.
  const std::vector<ContentBlock> blocks = {
      image_ref("images/0001.jpg", 1, 1, ""),
      block(R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"text","text":"x"},)"
            R"({"type":"image_ref","file":"images/0002.jpg"},{"type":"image_ref","file":"images/0003.jpg"}]})"),
      block(R"({"type":"tool_result","tool_use_id":"u","content":"images/0009.jpg"})"),
      image_ref("images/0004.jpg", 1, 1, ""),
  };
  // A tool result whose content is a plain string holds no blocks, so images/0009.jpg is not
  // listed even though it looks like a file name.
  EXPECT_EQ(image_files(blocks),
            (std::vector<std::string>{"images/0001.jpg", "images/0002.jpg", "images/0003.jpg", "images/0004.jpg"}));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The session folder
//-----------------------------------------------------------------------------------------------

TEST(SessionLogFolder, NamesNumbersAndStart) {
  // Three folders made in the same second for the same photo take the suffixes -2 and -3 after the
  // first. Each gets an images folder but no log.jsonl.
  TempDir data;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto log = SessionLog::create(data / "agent", 12345, fixed(kJan14));
    ASSERT_TRUE(log) << log.error().text();
    names.push_back(fs::path(log->folder()).filename().string());
    EXPECT_TRUE(fs::is_directory(log->folder() + "/images"));
    EXPECT_FALSE(fs::exists(log->folder() + "/log.jsonl"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"20250114T093012Z-12345", "20250114T093012Z-12345-2",
                                             "20250114T093012Z-12345-3"}));

  // A negative photo id keeps its minus sign after the separating hyphen, which gives --7.
  auto log = SessionLog::create(data / "agent", -7, fixed(kJan14)).value();
  EXPECT_EQ(fs::path(log.folder()).filename(), "20250114T093012Z--7");
  // start writes the first line. The regex requires a version 4 id in lower case with its variant
  // digit 8, 9, a or b, the fixed clock's time, null for the absent effort, and a closing line
  // feed.
  ASSERT_TRUE(log.start("claude-x", std::nullopt, photo_of("U-1")));
  const std::string line = read_file(log.folder() + "/log.jsonl");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\{"kind":"session","version":1,"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","started":"2025-01-14T09:30:12Z","model":"claude-x","effort":null,"photo":\{.*\}\}\n)")))
      << line;
  // session_id returns the id that the session entry holds.
  EXPECT_EQ(log.session_id(), log.entries()[0].get<Entry::Session>()->id);

  // Images: numbered from 1, kept in memory for the life of the log.
  auto first = log.add_image("JPEG-1", 640, 480, "first look");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->to_json(),
            R"({"file":"images/0001.jpg","height":480,"media_type":"image/jpeg","note":"first look","type":"image_ref","width":640})");
  EXPECT_EQ(read_file(log.folder() + "/images/0001.jpg"), "JPEG-1");
  // With the file gone, the bytes still come from the log's memory store.
  fs::remove(log.folder() + "/images/0001.jpg");
  EXPECT_EQ(log.image("images/0001.jpg"), "JPEG-1");
  // Files on disk are read as well, including one at the folder's root outside images.
  write_file(log.folder() + "/images/0777.jpg", "on disk");
  write_file(log.folder() + "/x.jpg", "outside images");
  EXPECT_EQ(log.image("images/0777.jpg"), "on disk");
  EXPECT_EQ(log.image("x.jpg"), "outside images");
  // Refused here: a name holding .. anywhere, even inside a file name, an absolute path, a file
  // that does not exist, a folder, and the empty name.
  for (const char* refused : {"../x.jpg", "images/a..b.jpg", "/etc/hosts", "images/0002.jpg", "images", ""})
    EXPECT_FALSE(log.image(refused)) << refused;
  fs::remove(log.folder() + "/images/0777.jpg");
  EXPECT_FALSE(log.image("images/0777.jpg"));  // what was read from disk is not kept

  // A failed write uses its number up all the same.
  fs::remove_all(log.folder() + "/images");
  EXPECT_FALSE(log.add_image("JPEG-2", 1, 1, ""));
  fs::create_directory(log.folder() + "/images");
  EXPECT_EQ(as_image_ref(log.add_image("JPEG-3", 1, 1, "").value())->file, "images/0003.jpg");
}

TEST(SessionLogFolder, CreateFailsWhereNoFolderCanBeMade) {
  TempDir data;
  // The data folder given is a plain file, so nothing can be created under it and create returns
  // an error with some text.
  write_file(data / "file", "x");
  auto log = SessionLog::create(data / "file", 1, fixed(kJan14));
  ASSERT_FALSE(log);
  EXPECT_FALSE(log.error().text().empty());
}

TEST(SessionLogFolder, ImageNumbersOnReopening) {
  TempDir data;
  const std::string folder = data / "s";
  // Every reference names the same file, so only how many there are matters, not their names.
  auto refs = [](int n) {
    std::vector<ContentBlock> content;
    for (int i = 0; i < n; ++i) content.push_back(image_ref("images/x.jpg", 1, 1, ""));
    return message(Role::User, std::move(content)).to_json() + "\n";
  };
  // next_image is one past the larger of the reference count and the highest digits-only
  // lower-case .jpg name that fits 32 bits. So 5 references and 0007.jpg give 8, and 9 references
  // and 0007.jpg give 10. 4294967295.jpg gives 4294967296, which is past the range of the names
  // themselves.
  const struct {
    int references;
    std::vector<std::string> files;
    std::uint64_t next;
  } cases[] = {
      {5, {"0001.jpg", "0002.jpg", "0003.jpg", "0004.jpg", "0005.jpg", "0006.jpg", "0007.jpg"}, 8},
      {9, {"0001.jpg", "0002.jpg", "0003.jpg", "0004.jpg", "0005.jpg", "0006.jpg", "0007.jpg"}, 10},
      {0, {}, 1},
      // Other files do not count: not .jpg, not digits, too large for 32 bits, a folder of digits.
      {1, {"notes.txt", "12.png", "abc.jpg", "+5.jpg", "4294967296.jpg", "0002.jpg.bak", ".jpg", "0003.JPG"}, 2},
      {0, {"4294967295.jpg"}, 4294967296},
      {0, {"9999.jpg"}, 10000},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder + "/images");
    for (const auto& f : c.files) write_file(folder + "/images/" + f, "x");
    // The references are split around a note, half before and the rest after, so the count has to
    // span entries. For example, 5 references become 2 and 3.
    write_file(folder + "/log.jsonl", refs(c.references / 2) + R"({"kind":"note","text":"n"})" "\n" +
                                          refs(c.references - c.references / 2));
    auto log = SessionLog::open(folder);
    ASSERT_TRUE(log) << log.error().text();
    EXPECT_EQ(log->next_image(), c.next) << c.references;
    // Past 9999, names grow a fifth digit.
    if (c.next == 10000) {
      EXPECT_EQ(as_image_ref(log->add_image("x", 1, 1, "").value())->file, "images/10000.jpg");
    }
  }
  // Without an images folder the references alone count.
  fs::remove_all(folder + "/images");
  // The last case left no references, so the count falls back to 1.
  EXPECT_EQ(SessionLog::open(folder)->next_image(), 1u);
}

TEST(SessionLogFolder, OpenReadsLinesByTheRules) {
  TempDir data;
  const std::string folder = data / "20250114T093012Z-12345";
  // Each call overwrites log.jsonl and opens the folder again; no images folder exists here.
  auto open_with = [&](std::string_view bytes) {
    write_file(folder + "/log.jsonl", bytes);
    return SessionLog::open(folder);
  };
  const std::string a = R"({"kind":"note","text":"a"})";
  const std::string b = R"({"kind":"note","text":"b"})";

  // Line feeds and carriage returns.
  for (const std::string& bytes : {a + "\n" + b + "\n", a + "\r\n" + b + "\r\n", a + "\n" + b,
                                   a + "\r\n\r\n  \t\n" + b + "\n\n"}) {
    // Line feeds, carriage return and line feed pairs, a missing final line feed, and blank or
    // white-space-only lines all give the same two entries.
    auto log = open_with(bytes);
    ASSERT_TRUE(log) << log.error().text();
    ASSERT_EQ(log->entries().size(), 2u);
    EXPECT_EQ(log->entries()[1].get<Entry::Note>()->text, "b");
  }
  // An empty file opens with no entries.
  auto empty = open_with("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries().empty());

  // Lines are counted from 1, blank ones included; the first bad line fails the whole log.
  const struct {
    std::string bytes;
    std::string error;
  } bad[] = {
      {a + "\n" + b + "\n\n" + R"({"kind":"mystery"})" "\n" + a + "\n", "log.jsonl line 4: "},
      {a + "\r\n\r\n" + "{\"kind\":\"note\",\"text\":\"\xff\"}\r\n" + b + "\n", "log.jsonl line 3: invalid UTF-8"},
      {a + "\n" + std::string(50 << 20, '~') + "\n" + a + "\n", "log.jsonl line 2: "},
      {a + "\n" + R"({"kind":"note","text":"x")" "\n" + b, "log.jsonl line 2: "},
  };
  for (const auto& c : bad) {
    auto log = open_with(c.bytes);
    ASSERT_FALSE(log) << c.error;
    // Each such failure is InvalidData, and its text starts with the file name and the line
    // number.
    EXPECT_EQ(log.error().kind, IoError::Kind::InvalidData);
    EXPECT_EQ(log.error().text().substr(0, c.error.size()), c.error) << log.error().text();
  }

  // A log whose first entry is no session still opens; its id is then the folder's name.
  auto no_session = open_with(a + "\n");
  ASSERT_TRUE(no_session);
  EXPECT_EQ(no_session->session_id(), "20250114T093012Z-12345");
  // A folder that does not exist gives NotFound, and its text is the system's sentence with errno
  // 2.
  EXPECT_EQ(SessionLog::open(data / "none/").error().kind, IoError::Kind::NotFound);
  EXPECT_EQ(SessionLog::open(data / "none/").error().text(), "No such file or directory (os error 2)");
}

// Names compare as bytes, so -1-9 wins over both -1-2 and -1-10: at the first byte that differs, 9
// sorts above 2 and above 1.
TEST(SessionLogFolder, LatestForComparesNamesAsBytes) {
  TempDir data;
  EXPECT_FALSE(SessionLog::latest_for(data.path(), "U-1"));  // no "sessions"

  // Each session folder gets the given first line followed by a note, so the first line alone
  // decides the match.
  auto session = [&](std::string name, std::string first_line) {
    write_file(data / ("sessions/" + name + "/log.jsonl"), first_line + "\n" + R"({"kind":"note","text":"n"})" "\n");
    return data / ("sessions/" + name);
  };
  auto start_of = [](std::string uuid) {
    Entry::Session s;
    s.started = "2025-01-14T09:30:12Z";
    s.photo = photo_of(std::move(uuid));
    return Entry{s}.to_json();
  };
  session("20250114T093012Z-1", start_of("U-1"));
  EXPECT_EQ(SessionLog::latest_for(data.path(), "U-1"), data / "sessions/20250114T093012Z-1");
  EXPECT_FALSE(SessionLog::latest_for(data.path(), "u-1"));  // exact bytes
  const auto two = session("20250114T093012Z-1-2", start_of("U-1"));
  EXPECT_EQ(SessionLog::latest_for(data.path(), "U-1"), two);
  session("20250114T093012Z-1-10", start_of("U-1"));
  const auto nine = session("20250114T093012Z-1-9", start_of("U-1"));
  EXPECT_EQ(SessionLog::latest_for(data.path(), "U-1"), nine);

  // Newer folders that are not this photo's, or not readable as such, are passed over.
  session("20250115T000000Z-2", start_of("U-2"));
  // A first entry that is not a session does not count.
  session("20250116T000000Z-1", R"({"kind":"note","text":"no session first"})");
  // A session line cut off after its opening and padded with spaces cannot be read.
  session("20250117T000000Z-1", "{\"kind\":\"session\"," + std::string(10000, ' '));
  fs::create_directories(data / "sessions/20250118T000000Z-1/images");  // start never wrote
  fs::create_directories(data / "sessions/20250119T000000Z-1/log.jsonl");  // not a file
  // A plain file with a session's name is not a folder.
  write_file(data / "sessions/20250120T000000Z-1", "a file");
  EXPECT_EQ(SessionLog::latest_for(data.path(), "U-1"), nine);
  // The only U-2 folder is found even though U-1 folders with later names exist.
  EXPECT_EQ(SessionLog::latest_for(data.path(), "U-2"), data / "sessions/20250115T000000Z-2");

  // Only the first line is read: a broken line further down does not matter.
  const auto newest = session("20250121T000000Z-1", start_of("U-1") + "\nnot json");
  EXPECT_EQ(SessionLog::latest_for(data.path(), "U-1"), newest);
}

TEST(SessionLogFolder, AppendKeepsOnlyWrittenEntries) {
  TempDir data;
  auto log = SessionLog::create(data.path(), 1, fixed(kJan14)).value();
  ASSERT_TRUE(log.append(note("one")));
  // Swapping log.jsonl for a folder makes the next write fail with EISDIR. The failed note is not
  // kept, which leaves one entry.
  fs::remove(log.folder() + "/log.jsonl");
  fs::create_directory(log.folder() + "/log.jsonl");  // no longer a file that can be written
  auto failed = log.append(note("two"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, EISDIR);
  EXPECT_EQ(kinds(log), std::vector<std::string>{"note"});
}

//-----------------------------------------------------------------------------------------------
// [SECTION] A torn last line
//-----------------------------------------------------------------------------------------------

TEST(SessionLogFolder, TornTailIsCutByTheNextAppend) {
  TempDir data;
  auto made = SessionLog::create(data.path(), 42, fixed(kJan14)).value();
  ASSERT_TRUE(made.start("m", "high", photo_of("U-42")));
  ASSERT_TRUE(made.append(message(Role::User, {text("Make the sky bluer")}, true)));
  ASSERT_TRUE(made.append(note("Spot „Himmel“ — ΔE 2.5 ✓ 📷")));
  ASSERT_TRUE(made.append(message(Role::Assistant, {text("Le ciel est plus bleu — ΔE ≈ 2 🌤️ ✓")})));
  const std::string path = made.folder() + "/log.jsonl";
  const std::string whole = read_file(path);
  // rfind starts two bytes before the end to skip the final line feed. The feed it finds ends the
  // third line, so last_start is where the fourth line begins.
  const std::size_t last_start = whole.rfind('\n', whole.size() - 2) + 1;
  const std::string head = whole.substr(0, last_start);
  const std::string last = whole.substr(last_start, whole.size() - last_start - 1);  // no "\n"
  const std::string added = note("after").to_json();

  // Every cut of the last line is tried, including cuts inside its multi-byte characters. At 0 the
  // file ends on a whole line, and at full length only the line feed is missing, so the line still
  // reads.
  for (std::size_t cut = 0; cut <= last.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    write_file(path, head + last.substr(0, cut));
    auto log = SessionLog::open(made.folder());
    ASSERT_TRUE(log) << log.error().text();
    const bool kept = cut == last.size();  // the whole line, only its line feed missing
    ASSERT_EQ(log->entries().size(), kept ? 4u : 3u);
    ASSERT_TRUE(log->append(note("after")));
    // A kept line gets its line feed before the new line. A torn line is replaced, and the new
    // line starts where the head ends.
    EXPECT_EQ(read_file(path), head + (kept ? last + "\n" : "") + added + "\n");
    auto reopened = SessionLog::open(made.folder());
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(kinds(*reopened), kept ? (std::vector<std::string>{"session", "message", "note", "message", "note"})
                                     : (std::vector<std::string>{"session", "message", "note", "note"}));
  }

  // A write that broke off in this run is cut off by the next one too; whole lines are kept.
  auto log = SessionLog::open(made.folder()).value();
  const std::string before = read_file(path);
  // A fragment with no line feed is cut off by the next append.
  std::ofstream(path, std::ios::binary | std::ios::app) << "{\"kind\":\"note\",\"te";
  ASSERT_TRUE(log.append(note("next")));
  EXPECT_EQ(read_file(path), before + note("next").to_json() + "\n");
  // This time a complete line comes before the fragment. The next append keeps the complete line
  // and cuts only the fragment.
  std::ofstream(path, std::ios::binary | std::ios::app) << added << "\n{\"kind\":";
  ASSERT_TRUE(log.append(note("last")));
  EXPECT_EQ(read_file(path), before + note("next").to_json() + "\n" + added + "\n" + note("last").to_json() + "\n");
}

}  // namespace
}  // namespace velmo_core::agent::log
