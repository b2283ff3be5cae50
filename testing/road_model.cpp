#include "testing/road_model.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace velmo::testing {
namespace {

using json = nlohmann::json;

struct Rule {
  std::vector<std::string> words;  // any of them starts the rule
  std::string say;                 // the text before the call
  std::string tool;
  json input;
  std::string done;  // the text after the call's result
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      {{"brighter", "lighter", "brighten"},
       "I'll lift the exposure by half a stop.",
       "apply_develop_settings",
       {{"description", "Brighter"}, {"adjustments", json::array({{{"name", "Exposure"}, {"value", 0.5}}})}},
       "Done: the photo is half a stop brighter. Undo puts it back."},
      {{"darker", "darken"},
       "I'll bring the exposure down by half a stop.",
       "apply_develop_settings",
       {{"description", "Darker"}, {"adjustments", json::array({{{"name", "Exposure"}, {"value", -0.5}}})}},
       "Done: the photo is half a stop darker."},
      {{"warmer", "warm"},
       "I'll warm the white balance a little.",
       "apply_develop_settings",
       {{"description", "Warmer"}, {"adjustments", json::array({{{"name", "Temperature"}, {"value", 5600}}})}},
       "Done: the white balance is warmer."},
      {{"3:2"},
       "I'll crop it to 3:2, keeping the centre.",
       "crop",
       {{"action", "apply"}, {"aspect", "3:2"}, {"left", 0.0}, {"top", 0.1}, {"right", 1.0}, {"bottom", 0.9},
        {"reason", "a 3:2 frame"}},
       "Done: the photo is cropped to 3:2."},
      {{"measure", "sky"},
       "Let me measure the sky.",
       "measure",
       {{"spots", json::array({{{"label", "sky"}, {"x", 0.5}, {"y", 0.15}, {"size", 0.05}}})}},
       "That is the sky's colour, measured on the latest render."},
  };
  return table;
}

const char* const kFallback =
    "I can make the photo brighter, darker or warmer, crop it to 3:2, or measure the sky.";

// The text blocks of a message's content, joined.
std::string text_of(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (!content.is_array()) return out;
  for (const auto& block : content) {
    if (block.is_object() && block.value("type", "") == "text" && block.contains("text") &&
        block["text"].is_string()) {
      out += block["text"].get<std::string>();
      out += '\n';
    }
  }
  return out;
}

bool has_tool_result(const json& content) {
  if (!content.is_array()) return false;
  return std::any_of(content.begin(), content.end(), [](const json& b) {
    return b.is_object() && b.value("type", "") == "tool_result";
  });
}

// The tool the latest assistant message called, if any.
std::string last_tool_called(const json& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->is_object() || it->value("role", "") != "assistant") continue;
    const auto& content = (*it)["content"];
    if (!content.is_array()) return "";
    for (const auto& b : content) {
      if (b.is_object() && b.value("type", "") == "tool_use") return b.value("name", "");
    }
    return "";
  }
  return "";
}

// The photographer's own words: the agent sends the photo's state first and the message after
// this line; a message without it is taken whole.
std::string photographers_words(const std::string& text) {
  static const std::string kSays = "The photographer says:\n";
  const std::size_t at = text.rfind(kSays);
  return at == std::string::npos ? text : text.substr(at + kSays.size());
}

const Rule* rule_for(const std::string& message) {
  const std::string text = velmo::text::ascii_lower(photographers_words(message));
  for (const auto& rule : rules()) {
    for (const auto& word : rule.words) {
      if (text.find(word) != std::string::npos) return &rule;
    }
  }
  return nullptr;
}

std::string plain(const std::string& text) { return SseScript::answer({text}).text(); }

}  // namespace

std::string road_answer(const std::string& body) {
  const json request = json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("messages") || !request["messages"].is_array() ||
      request["messages"].empty()) {
    return plain(kFallback);
  }
  const json& messages = request["messages"];
  const json& last = messages.back();
  if (!last.is_object()) return plain(kFallback);
  const json& content = last.contains("content") ? last["content"] : json();

  if (has_tool_result(content)) {
    // The tool ran: close the turn with the rule's sentence.
    const std::string tool = last_tool_called(messages);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (!it->is_object() || it->value("role", "") != "user" || has_tool_result((*it)["content"])) continue;
      const Rule* rule = rule_for(text_of((*it)["content"]));
      if (rule != nullptr && rule->tool == tool) return plain(rule->done);
      break;
    }
    return plain("Done.");
  }

  const Rule* rule = rule_for(text_of(content));
  if (rule == nullptr) return plain(kFallback);
  // The input arrives in two pieces, as a real stream cuts it.
  const std::string input = rule->input.dump();
  const std::size_t half = input.size() / 2;
  SseScript s;
  s.message_start()
      .text_block(0, {rule->say})
      .tool_use_block(1, "toolu_road_" + std::to_string(messages.size()), rule->tool,
                      {input.substr(0, half), input.substr(half)})
      .message_delta("tool_use", 40)
      .message_stop();
  return s.text();
}

void serve_road_model(FakeService& service) {
  service.route("POST", "/v1/agent/messages",
                [](const RecordedRequest& request) { return Reply::sse(road_answer(request.body)); });
}

}  // namespace velmo::testing
