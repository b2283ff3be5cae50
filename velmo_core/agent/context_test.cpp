/*
 * Tests context::build and the image-token helpers against fixture session logs and hand-made
 * entries. Golden files hold, per fixture, the kept image tokens and the pretty-printed messages.
 * Other tests cut fixtures down, or build random logs and check the kept thinking against a
 * separate table of views. The remaining tests trace resolve, token counting and kept_at_next_turn
 * case by case. The fake lookup reads every image except names containing "missing", so
 * placeholders can be forced.
 */
#include "velmo_core/agent/context.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/source_root.h"

namespace velmo_core::agent::context {
namespace {

namespace fs = std::filesystem;
using anthropic::types::ImageBlock;
using anthropic::types::Role;
using anthropic::types::TextBlock;
using anthropic::types::ThinkingBlock;
using log::Entry;

// Fixture logs and their expected contexts live beside this test, in testdata/context.
fs::path fixtures() { return fs::path(velmo::testing::source_root()) / "velmo_core/agent/testdata/context"; }

// A file that cannot be opened yields an empty string; entries_of then reports it through its
// empty check.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<Entry> entries_of(const std::string& name) {
  std::vector<Entry> entries;
  std::istringstream lines(read_file(fixtures() / (name + ".jsonl")));
  std::string line;
  // Each line is one entry. A line that fails to parse is reported but skipped, so the rest of the
  // log still loads.
  while (std::getline(lines, line)) {
    auto entry = Entry::from_json(line);
    if (!entry) ADD_FAILURE() << name << ": " << entry.error() << "\n" << line;
    if (entry) entries.push_back(std::move(*entry));
  }
  EXPECT_FALSE(entries.empty()) << "no fixture " << name;
  return entries;
}

// Stored images read as "JPEG:" and their name; the ones named "missing" cannot be read.
std::optional<std::string> lookup(std::string_view file) {
  if (file.find("missing") != std::string_view::npos) return std::nullopt;
  return "JPEG:" + std::string(file);
}

// The context as the golden files hold it: the image tokens kept and the messages, indented.
std::string context_text(const std::vector<Entry>& entries) {
  velmo::json::Writer w;
  w.begin_object().member("kept_image_tokens", kept_image_tokens(entries)).key("messages");
  anthropic::types::write_messages(w, build(entries, lookup));
  w.end_object();
  return velmo::json::pretty(w.text()) + "\n";
}

// VELMO_UPDATE_GOLDEN=1 writes the expected files afresh; look at every change before keeping it.
TEST(Context, GoldenContexts) {
  for (const char* name : {"prune_cache_expired", "two_prunes", "tool_pairing"}) {
    SCOPED_TRACE(name);
    const std::string got = context_text(entries_of(name));
    const fs::path golden = fixtures() / (std::string(name) + ".json");
    // With the variable set, the golden file is rewritten before the comparison, so that run
    // passes for it by construction.
    if (std::getenv("VELMO_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << got;
    EXPECT_EQ(got, read_file(golden));
  }
}

// Blocks of a kind, tool results' content included.
std::size_t count_blocks(const std::vector<anthropic::types::ContentBlock>& blocks, std::string_view kind) {
  std::size_t n = 0;
  for (const auto& b : blocks) {
    // kind() is compared with the block's type name, such as "image" or "thinking"; tool results
    // are searched recursively.
    n += b.kind() == kind;
    if (const auto* result = b.get<anthropic::types::ToolResultBlock>(); result && result->content)
      if (const auto* inner = std::get_if<std::vector<anthropic::types::ContentBlock>>(&result->content->value))
        n += count_blocks(*inner, kind);
  }
  return n;
}

// build always puts a block list in each message, which std::get here depends on.
std::size_t count_blocks(const std::vector<anthropic::types::Message>& messages, std::string_view kind) {
  std::size_t n = 0;
  for (const auto& m : messages)
    n += count_blocks(std::get<std::vector<anthropic::types::ContentBlock>>(m.content.value), kind);
  return n;
}

TEST(Context, WithoutPrunesEverythingGoesAndAfterAPruneNothingOld) {
  // The two-prune log without its prunes: every image as an image, every thinking block.
  std::vector<Entry> unpruned;
  for (auto& e : entries_of("two_prunes"))
    if (!e.get<Entry::Prune>()) unpruned.push_back(std::move(e));
  auto all = build(unpruned, lookup);
  EXPECT_EQ(count_blocks(all, "image"), 3u);
  EXPECT_EQ(count_blocks(all, "thinking"), 3u);

  // A log that ends in a prune: every earlier image is a placeholder.
  auto entries = entries_of("prune_cache_expired");
  ASSERT_FALSE(entries.empty());
  while (!entries.back().get<Entry::Prune>()) entries.pop_back();
  auto pruned = build(entries, lookup);
  EXPECT_EQ(count_blocks(pruned, "image"), 0u);
  EXPECT_EQ(kept_image_tokens(entries), 0u);
  // Its next render goes as an image again.
  entries.push_back(Entry{Entry::Message{Role::User, false, {log::image_ref("images/0009.jpg", 28, 28, "n")}}});
  EXPECT_EQ(count_blocks(build(entries, lookup), "image"), 1u);
  EXPECT_EQ(kept_image_tokens(entries), 1u);

  EXPECT_TRUE(build({}, lookup).empty());
}

// Which thinking blocks stay, by the table of views: compat[x][y] holds while views x and y have
// read every message so far the same; a message keeps its thinking in view x while x agrees with
// the message's own epoch. The build must keep exactly the blocks this keeps in the last view.
TEST(Context, ThinkingKeptAsTheTableOfViewsSays) {
  struct Item {
    bool prune, images, thinking;
  };
  // A fixed seed makes the 400 rounds repeatable. Each log has 0 to 23 items: about one in five a
  // prune, one in three with an image, half with thinking.
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    std::vector<Item> items(random() % 24);
    for (auto& item : items) item = Item{random() % 5 == 0, random() % 3 == 0, random() % 2 == 0};

    std::vector<std::size_t> prunes;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].prune) prunes.push_back(i);
    // One view per epoch: view 0 precedes every prune and view x follows the x-th. The last view
    // is the one build sends.
    const std::size_t views = prunes.size() + 1;
    std::vector<std::vector<bool>> compat(views, std::vector<bool>(views, true));
    std::set<std::string> expected;
    std::vector<Entry> entries;
    for (std::size_t i = 0, epoch = 0; i < items.size(); ++i) {
      if (items[i].prune) {
        // Only the prune's position matters here; build checks entries for being a prune and
        // nothing else about them.
        entries.push_back(Entry{Entry::Prune{std::string(log::kPastImageBudget), 0}});
        ++epoch;
        continue;
      }
      const std::string name = "m" + std::to_string(i);
      std::vector<anthropic::types::ContentBlock> content = {TextBlock{name, std::nullopt, {}}};
      if (items[i].thinking) content.push_back(ThinkingBlock{"thought", name, {}});
      if (items[i].images) content.push_back(log::image_ref("images/" + name + ".jpg", 28, 28, ""));
      // Roles alternate by index, yet a prune between two items can leave two same-role messages
      // adjacent, which build merges into one turn.
      entries.push_back(Entry{Entry::Message{i % 2 ? Role::Assistant : Role::User, false, std::move(content)}});

      // View x follows prune x-1, and a message's images leave view x when the message stands
      // before that prune. For example, a message at index 2 with a prune at index 5 is pruned in
      // view 1 but not in view 0.
      std::vector<bool> keep(views), pruned(views);
      for (std::size_t x = 0; x < views; ++x) {
        // Thinking stays in view x only while x has read every message so far the same as this
        // message's own epoch.
        keep[x] = items[i].thinking && compat[x][epoch];
        pruned[x] = x >= 1 && items[i].images && i < prunes[x - 1];
      }
      // A pair of views that reads this message differently, by images or by thinking, stays apart
      // for good; nothing sets compat back to true.
      for (std::size_t x = 0; x < views; ++x)
        for (std::size_t y = 0; y < views; ++y)
          if (x != y && (pruned[x] != pruned[y] || keep[x] != keep[y])) compat[x][y] = false;
      if (keep[views - 1]) expected.insert(name);
    }

    std::set<std::string> got;
    for (const auto& m : build(entries, lookup))
      for (const auto& b : std::get<std::vector<anthropic::types::ContentBlock>>(m.content.value))
        if (const auto* t = b.get<ThinkingBlock>()) got.insert(t->signature);
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

TEST(Context, PlaceholdersAndResolving) {
  EXPECT_EQ(placeholder(""), "[An earlier render of the photo was here; removed to keep the conversation short.]");
  EXPECT_EQ(placeholder("after the crop"),
            "[An earlier render of the photo (after the crop) was here; removed to keep the conversation short.]");

  const auto ref = log::image_ref("images/0001.jpg", 10, 10, "n");
  const auto image = resolve(ref, true, lookup);
  ASSERT_TRUE(image.get<ImageBlock>());
  EXPECT_EQ(image.to_json(), R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"SlBFRzppbWFnZXMvMDAwMS5qcGc="}})");
  // Three routes to the placeholder, each using the ref's note "n": a block before the last prune,
  // no lookup, and a file the lookup cannot read.
  for (const auto& sent : {resolve(ref, false, lookup), resolve(ref, true, nullptr),
                           resolve(log::image_ref("images/missing.jpg", 1, 1, "n"), true, lookup)}) {
    ASSERT_TRUE(sent.get<TextBlock>());
    EXPECT_EQ(sent.get<TextBlock>()->text, placeholder("n"));
  }
  // A block held whole that is no image reference goes as it is.
  const auto other = anthropic::types::ContentBlock::from_json(R"({"type":"image_ref","note":"no file"})").value();
  EXPECT_EQ(resolve(other, true, lookup).to_json(), other.to_json());
}

TEST(Context, ImageTokens) {
  auto block = [](const char* json) { return anthropic::types::ContentBlock::from_json(json).value(); };
  // Tokens per image are ceil(width/28) times ceil(height/28). So 1600 by 1067 gives 58 by 39, and
  // 29 by 1 gives 2 beside 1 for 28 by 28. The nested results give 2 by 2 plus 1. The ref with no
  // width and the base64 image are expected to count zero.
  const struct {
    std::vector<anthropic::types::ContentBlock> blocks;
    std::uint64_t tokens;
  } cases[] = {
      {{log::image_ref("a", 1600, 1067, "")}, 58 * 39},
      {{log::image_ref("a", 28, 28, ""), log::image_ref("b", 29, 1, "")}, 1 + 2},
      {{block(R"({"type":"image_ref","file":"a","height":1067})")}, 0},
      {{block(R"({"type":"image_ref","file":"a","width":4294967295,"height":4294967295})")}, 153391690ull * 153391690ull},
      {{block(R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"image_ref","file":"a","width":56,"height":56},)"
              R"({"type":"tool_result","tool_use_id":"u","content":[{"type":"image_ref","file":"b","width":28,"height":28}]}]})"),
        block(R"({"type":"text","text":"x"})")},
       4 + 1},
      {{block(R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"AA=="}})")}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(block_image_tokens(c.blocks), c.tokens);
}

TEST(Context, KeptAtNextTurn) {
  auto user = [](std::vector<anthropic::types::ContentBlock> content) {
    return Entry{Entry::Message{Role::User, false, std::move(content)}};
  };
  const auto nested = anthropic::types::ContentBlock::from_json(
      R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"image_ref","file":"images/0003.jpg"}]})").value();
  EXPECT_FALSE(kept_at_next_turn({}, "images/0001.jpg"));
  // Only messages after the prune count: 0001 stands before it, while 0002 and the nested 0003
  // follow it. The Shown entry is not a message, and a name must match in full.
  std::vector<Entry> entries = {
      user({log::image_ref("images/0001.jpg", 1, 1, "")}),
      Entry{Entry::Prune{std::string(log::kCacheExpired), 4}},
      user({log::image_ref("images/0002.jpg", 1, 1, ""), nested}),
      Entry{Entry::Shown{"snapshot", "images/0004.jpg"}},
  };
  EXPECT_FALSE(kept_at_next_turn(entries, "images/0001.jpg"));
  EXPECT_TRUE(kept_at_next_turn(entries, "images/0002.jpg"));
  EXPECT_TRUE(kept_at_next_turn(entries, "images/0003.jpg"));
  EXPECT_FALSE(kept_at_next_turn(entries, "images/0004.jpg"));  // shown, never sent
  EXPECT_FALSE(kept_at_next_turn(entries, "images/0002"));
  // Without the prune, every message falls in the kept range, so 0001 counts again.
  entries.erase(entries.begin() + 1);
  EXPECT_TRUE(kept_at_next_turn(entries, "images/0001.jpg"));
}

}  // namespace
}  // namespace velmo_core::agent::context
