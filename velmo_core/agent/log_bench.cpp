// Opening a long chat's log (10,000 entries, about 10 MB: messages with text, thinking, tool
// calls and results, calls, notes, measurements, framings, prunes) and building the model's
// context from it. Targets: open within 100 ms, the context within 20 ms, on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "velmo_core/agent/context.h"
#include "velmo_core/agent/log.h"

namespace {

namespace fs = std::filesystem;
using anthropic::types::ContentBlock;
using anthropic::types::Role;
using velmo_core::agent::log::Entry;
using velmo_core::agent::log::image_ref;
using velmo_core::agent::log::SessionLog;

// Turns are added until the list holds at least this many entries, and then the list is cut back
// to exactly this count, so the last turn may stop partway.
constexpr std::size_t kEntries = 10000;
// Each turn adds about 4,600 image tokens; the budget of 40,000 is passed every ninth turn.
constexpr std::size_t kTurnsPerPrune = 8;

// About n bytes of chat text, varied by the seed.
std::string words(std::size_t n, std::size_t seed) {
  // Twenty words, none holding a quote or a backslash, so the generated text can be spliced into
  // the JSON literals below without escaping. The non-ASCII words make the byte length run ahead
  // of the character count.
  static const char* const vocabulary[] = {"the", "sky", "reads", "slightly", "cyan", "so", "lower",
                                           "blue", "hue", "and", "lift", "shadows", "—", "ΔE", "2.5",
                                           "warmth", "clouds", "stay", "white", "Lightroom"};
  std::string out;
  // The loop stops once the byte length reaches n, so the text can run past n by one word and its
  // space. An n of 0 gives an empty string.
  for (std::size_t i = 0; out.size() < n; ++i) {
    if (!out.empty()) out += ' ';
    // The index is (seed*7 + i*13) mod 20. Because 13 and 20 share no factor, twenty consecutive
    // words visit each entry once, and the seed only shifts where the cycle starts. Seed 1 begins
    // at index 7, "blue", and then goes to index 0, "the".
    out += vocabulary[(seed * 7 + i * 13) % std::size(vocabulary)];
  }
  return out;
}

// Parses a block from its wire JSON and takes the value directly, so every literal handed to it
// here has to parse.
ContentBlock block(const std::string& json) { return ContentBlock::from_json(json).value(); }

ContentBlock text(std::string t) { return ContentBlock(anthropic::types::TextBlock{std::move(t), std::nullopt, {}}); }

// turn_start is set only on the photographer's message that opens each turn.
Entry message(Role role, std::vector<ContentBlock> content, bool turn_start = false) {
  return Entry{Entry::Message{role, turn_start, std::move(content)}};
}

// One turn of about fifteen entries, with its renders and close-ups.
void add_turn(std::vector<Entry>& out, std::size_t turn, std::size_t& image) {
  // Image numbers are shared across turns through the counter and are pre-incremented, so the
  // first image is 0001. Each turn takes five: its photo, the render after the edit and three
  // close-ups. Turn 0 uses 1 to 5 and turn 1 uses 6 to 10. Past 9999 the padding stops fixing the
  // width, and 10000 gives "images/10000.jpg".
  auto next_image = [&image] {
    char name[32];
    std::snprintf(name, sizeof name, "images/%04zu.jpg", ++image);
    return std::string(name);
  };
  // One Call is copied into all three call entries of the turn. n stays 1 in each copy, and only
  // stop_reason changes before the last one. input_tokens grows with the turn so that the lines
  // differ.
  Entry::Call call;
  call.n = 1;
  call.model = "claude-opus-4";
  call.usage.input_tokens = 12000 + turn;
  call.usage.output_tokens = 800;
  call.usage.cache_read_input_tokens = 9000;
  call.stop_reason = "tool_use";
  call.elapsed_ms = 4200;
  call.first_text_ms = 900;
  call.request_id = "req_011CZ" + std::to_string(turn);
  call.cost = 0.0421;

  // The suffixes "a" and "m" give the edit and the measurement their own tool-use ids, which the
  // tool_result blocks that answer them repeat.
  const std::string id = "toolu_" + std::to_string(turn);
  out.push_back(message(Role::User, {text(words(600, turn)), image_ref(next_image(), 1600, 1067, "the photo now")}, true));
  out.push_back(Entry{call});
  // The thinking block carries about 2,700 bytes of text and a padded signature, which makes this
  // the longest line of the turn.
  out.push_back(message(Role::Assistant,
                        {block(R"({"type":"thinking","thinking":")" + words(2700, turn + 1) + R"(","signature":"EqQBCkgIAxABGAIiQ)" + std::string(300, 'x') + R"("})"),
                         text(words(450, turn + 2)),
                         block(R"({"type":"tool_use","id":")" + id + R"(a","name":"apply_develop_settings","input":{"adjustments":[{"name":"Exposure","value":0.35},{"name":"Blue Hue","value":-12},{"name":"Shadows","value":25},{"name":"Highlights","value":-30},{"name":"Temperature","value":5600},{"name":"Vibrance","value":10}],"description":"bluer sky, open shadows"}})")}));
  // The framing entry names a fixed earlier image rather than the new render, and the keys object
  // is held as parsed.
  out.push_back(Entry{Entry::Framing{"images/0001.jpg", nlohmann::json::parse(R"({"CropAngle":0,"CropBottom":1,"CropLeft":0,"CropRight":1,"CropTop":0,"HasCrop":false,"orientation":"AB"})")}});
  out.push_back(message(Role::User, {block(R"({"type":"tool_result","tool_use_id":")" + id + R"(a","content":[{"type":"text","text":")" + words(2250, turn + 3) + R"("}]})"),
                                     image_ref(next_image(), 1600, 1067, "after the edit")}));
  out.push_back(Entry{call});
  out.push_back(message(Role::Assistant, {text(words(1050, turn + 4)),
                                          block(R"({"type":"tool_use","id":")" + id + R"(m","name":"measure","input":{"spots":[{"label":"sky","x":0.5,"y":0.1},{"label":"wall","x":0.4,"y":0.6},{"label":"face","x":0.52,"y":0.33}]}})")}));
  // Each of the three spots takes its own close-up number. That number goes into the measured
  // entry and also, as an image_ref, into the tool result's content, where image_files looks
  // inside tool results.
  Entry::Measured measured;
  measured.render = "images/0002.jpg";
  std::vector<ContentBlock> result_content = {text(words(900, turn + 5))};
  for (const char* label : {"sky", "wall", "face"}) {
    velmo_core::measure::Reading r;
    r.label = label;
    r.x = 0.5;
    r.y = 0.1;
    r.patch = 12;
    r.lab = {71.23456, -3.4567, 12.3456};
    r.srgb = {180, 176, 168};
    r.lightroom = {70.1, 69.04, 66.25};
    r.spread = 1.234;
    r.clipped = 0.01;
    const std::string closeup = next_image();
    measured.spots.push_back({r, closeup});
    result_content.push_back(image_ref(closeup, 160, 160, std::string("close-up of ") + label));
  }
  out.push_back(Entry{measured});
  // Built by hand because this tool result holds a list of blocks, the text plus the close-ups,
  // rather than JSON text.
  velmo_core::agent::log::Entry::Message results{Role::User, false, {}};
  anthropic::types::ToolResultBlock result;
  result.tool_use_id = id + "m";
  result.content = anthropic::types::ToolResultContent{std::move(result_content)};
  results.content.emplace_back(std::move(result));
  out.push_back(Entry{std::move(results)});
  // Only the third call of the turn ends it; the earlier copies hold "tool_use".
  call.stop_reason = "end_turn";
  out.push_back(Entry{call});
  out.push_back(message(Role::Assistant, {text(words(1800, turn + 6))}));
  out.push_back(Entry{Entry::Note{words(300, turn + 7)}});
  out.push_back(Entry{Entry::Shown{"Snapshot: " + words(60, turn), "images/0001.jpg"}});
  // Three calls at 0.0421 each give the turn's cost of 0.1263.
  out.push_back(Entry{Entry::TurnEnd{"answered", 3, 15000, 0.1263}});
}

struct LongLog {
  std::string folder;
  std::size_t bytes = 0;
  // Sizes in bytes that the context benchmark's lookup hands out as image data: 300 << 10 is
  // 307,200 and 12 << 10 is 12,288.
  std::string render = std::string(300 << 10, '\xd8');  // a 1600 px render
  std::string closeup = std::string(12 << 10, '\xd8');  // a 160 px close-up

  // Runs when the function-local static is destroyed at exit and removes the temporary folder. An
  // empty folder name means the log was never built.
  ~LongLog() {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
};

// The log is built once, on first use, and shared by all three benchmarks, so generating it is
// never timed. A non-empty folder marks it as done.
const LongLog& long_log() {
  static LongLog log;
  if (!log.folder.empty()) return log;
  std::string templ = (fs::temp_directory_path() / "log-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place and creates the directory, so the buffer
  // has to be writable.
  log.folder = ::mkdtemp(templ.data());
  std::vector<Entry> entries;
  std::size_t image = 0;
  // A prune entry goes before turns 8, 16, 24 and so on, never before the first turn.
  for (std::size_t turn = 0; entries.size() < kEntries; ++turn) {
    if (turn > 0 && turn % kTurnsPerPrune == 0)
      entries.push_back(Entry{Entry::Prune{"past the image budget", 41000}});
    add_turn(entries, turn, image);
  }
  entries.erase(entries.begin() + kEntries, entries.end());
  std::string text;
  // Each entry becomes one line ending in a line feed, the form SessionLog::open reads. The total
  // byte count feeds the throughput figures.
  for (const auto& e : entries) text += e.to_json() + "\n";
  log.bytes = text.size();
  // Only log.jsonl is written and there is no images folder, so opening takes its image numbers
  // from the references alone.
  std::ofstream(log.folder + "/log.jsonl", std::ios::binary) << text;
  return log;
}

// Each iteration opens and parses the whole file afresh. The entry count reported is the last
// iteration's, and SetBytesProcessed turns file size times iterations into a rate.
void BM_Open(benchmark::State& state) {
  const LongLog& log = long_log();
  std::size_t entries = 0;
  for (auto _ : state) {
    auto opened = SessionLog::open(log.folder);
    if (!opened) {
      state.SkipWithError(opened.error().text().c_str());
      break;
    }
    entries = opened->entries().size();
    benchmark::DoNotOptimize(opened);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["MB"] = static_cast<double>(log.bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.bytes));
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_Context(benchmark::State& state) {
  const LongLog& log = long_log();
  // Opened once, outside the loop, so that only the context build is timed.
  auto opened = SessionLog::open(log.folder);
  if (!opened) {
    state.SkipWithError(opened.error().text().c_str());
    return;
  }
  // The images of this run come from memory, as the log's own store gives them.
  auto lookup = [&log](std::string_view file) -> std::optional<std::string> {
    // Names come from next_image, so cutting the 7-byte "images/" prefix and the 4-byte ".jpg"
    // suffix leaves the digits. For example, "images/0012.jpg" is 15 bytes, substr(7, 4) gives
    // "0012", and that is 12.
    const auto number = std::stoul(std::string(file.substr(7, file.size() - 11)));
    // With five images per turn counted from 1, numbers leaving 1 or 2 when divided by 5 are the
    // photo and the render after the edit. In turn 2, 11 and 12 are renders and 13 to 15 are
    // close-ups.
    return number % 5 == 1 || number % 5 == 2 ? log.render : log.closeup;
  };
  std::size_t messages = 0;
  for (auto _ : state) {
    auto built = velmo_core::agent::context::build(opened->entries(), lookup);
    messages = built.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["messages"] = static_cast<double>(messages);
  // Computed once after the loop, so it is not part of the timing.
  state.counters["kept_image_tokens"] =
      static_cast<double>(velmo_core::agent::context::kept_image_tokens(opened->entries()));
}
BENCHMARK(BM_Context)->Unit(benchmark::kMillisecond);

// The same without the images' bytes: what the rebuild costs apart from Base64.
void BM_ContextPlaceholders(benchmark::State& state) {
  auto opened = SessionLog::open(long_log().folder);
  if (!opened) {
    state.SkipWithError(opened.error().text().c_str());
    return;
  }
  // Every file is looked up in vain, so no image bytes reach the build.
  auto lookup = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  for (auto _ : state) {
    auto built = velmo_core::agent::context::build(opened->entries(), lookup);
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_ContextPlaceholders)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
