// A chat reopened from its session folder: log.jsonl read by the log's own reader, the model's
// context built from the entries (stored images looked up in the folder) and the chat's items
// rebuilt. The context sends no stored-image reference, answers every tool call in the message
// after it and keeps only results that answer a call of the message before; the entries written
// back through the log's own writer and read again give the same context, as the JSON sent, and
// the same items.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "anthropic/types.h"
#include "base/json.h"
#include "fuzz/fuzz.h"
#include "velmo_core/agent/context.h"
#include "velmo_core/agent/log.h"
#include "velmo_core/agent/transcript.h"

namespace velmo::fuzz {

namespace {

namespace context = velmo_core::agent::context;
namespace log = velmo_core::agent::log;
namespace transcript = velmo_core::agent::transcript;
namespace types = anthropic::types;
using log::Entry;
using log::SessionLog;

// A session folder with a few stored images and one crop overlay, as the agent leaves them.
const std::string& session_folder() {
  static const std::string folder = [] {
    std::string f = scratch("sessions/20250114T093012Z-12345");
    scratch("sessions/20250114T093012Z-12345/images");
    scratch("sessions/20250114T093012Z-12345/crops");
    for (const char* name : {"images/0001.jpg", "images/0002.jpg", "images/0010.jpg", "crops/toolu_c1.jpg"})
      write_file(f + "/" + name, std::string("\xFF\xD8\xFF\xE0 ") + name);
    return f;
  }();
  return folder;
}

const std::vector<types::ContentBlock>* block_list(const types::ContentBlock& block) {
  const auto* result = block.get<types::ToolResultBlock>();
  if (!result || !result->content) return nullptr;
  return std::get_if<std::vector<types::ContentBlock>>(&result->content->value);
}

bool sends_a_reference(const std::vector<types::ContentBlock>& blocks) {
  for (const auto& b : blocks) {
    if (log::as_image_ref(b)) return true;
    if (const auto* inner = block_list(b); inner && sends_a_reference(*inner)) return true;
  }
  return false;
}

// The tool-call ids of a message: its tool-use blocks, typed or held whole.
std::vector<std::string> calls_of(const types::Message& m) {
  std::vector<std::string> ids;
  if (m.role != types::Role::Assistant) return ids;
  for (const auto& b : std::get<std::vector<types::ContentBlock>>(m.content.value)) {
    if (const auto* use = b.get<types::ToolUseBlock>()) {
      ids.push_back(use->id);
    } else if (const auto* u = b.get<types::UnknownBlock>(); u && u->value.is_object()) {
      auto type = u->value.find("type");
      auto id = u->value.find("id");
      if (type != u->value.end() && *type == "tool_use" && id != u->value.end() && id->is_string())
        ids.push_back(id->get<std::string>());
    }
  }
  return ids;
}

// The blocks that carry a prompt-cache mark, tool results' content included.
std::size_t marks(const std::vector<types::ContentBlock>& blocks) {
  std::size_t n = 0;
  for (const auto& b : blocks) {
    const auto value = b.to_value();
    if (value.is_object() && value.contains("cache_control")) ++n;
    if (const auto* inner = block_list(b)) n += marks(*inner);
  }
  return n;
}

std::string messages_json(const std::vector<types::Message>& messages) {
  json::Writer w;
  types::write_messages(w, messages);
  return w.take();
}

void check_context(const std::vector<types::Message>& messages, const std::string& sent) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto* blocks = std::get_if<std::vector<types::ContentBlock>>(&messages[i].content.value);
    check(blocks != nullptr, "a message's content is a list of blocks", sent);
    check(!blocks->empty(), "no message is sent empty", sent);
    check(!sends_a_reference(*blocks), "no stored-image reference is sent", sent);

    // The user's tool results: each answers a call of the message before, once, and they come
    // first. (The model's own messages go back as it wrote them.)
    const std::vector<std::string> before =
        i > 0 ? calls_of(messages[i - 1]) : std::vector<std::string>();
    std::set<std::string> answered;
    bool other_seen = false;
    for (const auto& b : *blocks) {
      if (messages[i].role != types::Role::User) break;
      const auto* result = b.get<types::ToolResultBlock>();
      if (!result) {
        other_seen = true;
        continue;
      }
      check(!other_seen, "a message's tool results come first", sent);
      check(std::find(before.begin(), before.end(), result->tool_use_id) != before.end(),
            "a tool result answers a call of the message before", sent);
      check(answered.insert(result->tool_use_id).second, "a call is answered once", sent);
    }

    // Tool calls: each answered in the next message.
    const auto calls = calls_of(messages[i]);
    if (calls.empty()) continue;
    check(i + 1 < messages.size() && messages[i + 1].role == types::Role::User,
          "a message with tool calls is followed by the user's", sent);
    std::set<std::string> results;
    for (const auto& b : std::get<std::vector<types::ContentBlock>>(messages[i + 1].content.value))
      if (const auto* result = b.get<types::ToolResultBlock>()) results.insert(result->tool_use_id);
    for (const auto& id : calls) check(results.count(id) == 1, "every tool call is answered", sent);
  }
}

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// An item as text, so that items with readings that are not numbers compare equal.
std::string describe(const transcript::Item& item) {
  using Item = transcript::Item;
  std::string out = std::to_string(item.value.index()) + ":";
  if (const auto* p = item.get<Item::Photographer>()) return out + p->text;
  if (const auto* a = item.get<Item::Assistant>()) return out + a->text;
  if (const auto* t = item.get<Item::ToolLine>()) return out + (t->ok ? "ok " : "not ok ") + t->text;
  if (const auto* i = item.get<Item::Image>())
    return out + i->file + "|" + i->label + "|" + std::to_string(i->width) + "x" + std::to_string(i->height);
  if (const auto* s = item.get<Item::Shown>())
    return out + s->text + "|" + s->caption + "|" + s->file.value_or("(none)") + "|" +
           (s->whole_image ? "whole" : "proposal");
  if (const auto* m = item.get<Item::Measurements>()) {
    out += m->render.value_or("(none)") + (m->pointed ? "|pointed" : "|measured");
    for (const auto& r : m->readings) out += "|" + r.reading.to_json() + " " + r.closeup;
    out += "|" + transcript::measure_line(m->readings, m->pointed);
    return out;
  }
  if (const auto* n = item.get<Item::Notice>()) return out + n->text;
  if (const auto* e = item.get<Item::End>()) return out + e->text;
  return out;
}

std::string describe(const std::vector<transcript::Item>& items) {
  std::string out;
  for (const auto& item : items) out += describe(item) + "\n";
  return out;
}

// What a reopened chat gives: the JSON of its context, its items, and its image figures.
struct Reopened {
  std::string sent;
  std::string items;
  std::string figures;
};

Reopened reopen(const SessionLog& log) {
  const auto& entries = log.entries();
  Reopened out;
  auto messages = context::build(entries, [&log](std::string_view file) { return log.image(file); });
  out.sent = messages_json(messages);
  check(json::parse(out.sent, json::Repeated::Refuse).has_value(), "the context is JSON", out.sent);
  check_context(messages, out.sent);
  // Two marks at most, besides any the log's blocks carried.
  std::size_t logged = 0, sent = 0;
  for (const auto& entry : entries)
    if (const auto* m = entry.get<Entry::Message>()) logged += marks(m->content);
  for (const auto& m : messages) sent += marks(std::get<std::vector<types::ContentBlock>>(m.content.value));
  check(sent <= logged + 2, "the context adds two cache marks at most", out.sent);
  out.items = describe(transcript::from_log(entries, log.folder()));

  out.figures = number(static_cast<double>(context::kept_image_tokens(entries)));
  for (const auto& entry : entries)
    if (const auto* m = entry.get<Entry::Message>()) {
      out.figures += " " + number(static_cast<double>(context::block_image_tokens(m->content)));
      for (const auto& file : log::image_files(m->content))
        out.figures += context::kept_at_next_turn(entries, file) ? " kept" : " pruned";
    }
  return out;
}

}  // namespace

void one(std::string_view data) {
  const std::string& folder = session_folder();
  const std::string log_file = folder + "/log.jsonl";
  write_file(log_file, data);
  auto log = SessionLog::open(folder);
  if (!log) {
    check(!log.error().text().empty(), "a refused log says why");
    if (log.error().kind == log::IoError::Kind::InvalidData)
      check(log.error().text().rfind("log.jsonl line ", 0) == 0, "a refused line is named", log.error().text());
    return;
  }
  const Reopened first = reopen(*log);

  // The entries written back one by one, as the agent appends them, and the folder reopened.
  write_file(log_file, "");
  auto written = SessionLog::open(folder);
  check(written.has_value(), "an empty log opens");
  for (const Entry& entry : log->entries()) {
    auto appended = written->append(entry);
    check(appended.has_value(), "an entry read is written back", entry.to_json());
  }
  auto again = SessionLog::open(folder);
  check(again.has_value(), "a log written back opens", again ? "" : again.error().text());
  check(again->entries().size() == log->entries().size(), "a log written back has the same entries");
  check(again->next_image() == log->next_image(), "a log written back numbers its next image the same");
  const Reopened second = reopen(*again);
  check(second.sent == first.sent, "a log written back gives the same context", first.sent + "\n" + second.sent);
  check(second.items == first.items, "a log written back gives the same items", first.items + "\n" + second.items);
  check(second.figures == first.figures, "a log written back gives the same image tokens", first.figures);
}

}  // namespace velmo::fuzz
