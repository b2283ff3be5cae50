/*
 * Scripts a model service for the road tests. road_answer reads a messages request and, for a
 * fresh user message, streams a text block and one tool call as server-sent events, taken from the
 * first rule in plan_for that matches. When the last message carries a tool result, it replans the
 * user message that led to the call and streams that plan's closing text if the tools agree. Rules
 * match lowercased keywords in the words after "The photographer says:" and read current values
 * from the State lines before it. serve_road_model routes POST /v1/agent/messages to road_answer.
 */
#include "testing/road_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "testing/fake_photo.h"

namespace velmo::testing {
namespace {

using json = nlohmann::json;

// The reply when the request cannot be read or no rule matches the photographer's words.
const char* const kWhatICanDo =
    "I can make the photo brighter, darker, warmer or cooler, deepen the blue of the sky, make the subject "
    "stand out, straighten it and crop it a little tighter (or to 3:2), try it in black and white, measure the "
    "sky, or tell you what I would change.";

// What the model does for one message: the text before the call, the call, and the text that
// closes the turn once the call's result is back.
struct Plan {
  std::string say;
  std::string tool;
  // The tool's JSON input, which road_answer serialises and streams in two halves.
  json input;
  std::string done;
};

// The photo's state as the agent writes it before the photographer's words, one line per topic
// ("Photo: ...", "White balance: ...", "Tone: ...", "Masks ...").
class State {
 public:
  // Splits on '\n'. The `<=` keeps a last empty line, so "a\n" gives "a" and "", and empty text
  // gives one empty line.
  explicit State(const std::string& text) {
    std::size_t at = 0;
    while (at <= text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines_.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  }

  // The number written after "{label} " among the items of the line that begins with `line`.
  std::optional<double> value(std::string_view line, std::string_view label) const {
    for (const std::string& l : lines_) {
      // A prefix test: only lines beginning with `line` are searched.
      if (l.rfind(line, 0) != 0) continue;
      // The item may follow the line's colon or a comma. For "Tone: Exposure 0.35, Contrast 10",
      // value("Tone: ", "Contrast") finds ", Contrast " and strtod reads 10. Text that is not a
      // number falls through to the next lead and then to the next line.
      for (std::string_view lead : {": ", ", "}) {
        const std::string item = std::string(lead) + std::string(label) + " ";
        const std::size_t at = l.find(item);
        if (at == std::string::npos) continue;
        const char* start = l.c_str() + at + item.size();
        char* end = nullptr;
        const double v = std::strtod(start, &end);
        if (end != start) return v;
      }
    }
    return std::nullopt;
  }

  // True when `piece` appears anywhere inside any line.
  bool says(std::string_view piece) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(piece) != std::string::npos; });
  }

 private:
  std::vector<std::string> lines_;
};

// Substring matching, so a keyword also matches inside a longer word ("warm" in "warmer").
bool any_of(const std::string& words, std::initializer_list<std::string_view> these) {
  return std::any_of(these.begin(), these.end(), [&](std::string_view w) { return words.find(w) != std::string::npos; });
}

// Scales, rounds and scales back: rounded(1.234, 2) gives round(123.4) = 123, then 1.23.
double rounded(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}

json adjustment(const std::string& name, double value) { return {{"name", name}, {"value", value}}; }

// The crop angle the photo has now (0 when it is not turned).
double crop_angle(const State& state) { return state.value("Photo: ", "angle").value_or(0); }

// Any mention of "measure" wins first, with one small spot near the top centre.
std::optional<Plan> measure_the_sky(const std::string& words, const State&) {
  if (!any_of(words, {"measure"})) return std::nullopt;
  return Plan{"Let me measure the sky.", "measure",
              {{"spots", json::array({{{"label", "sky"}, {"x", 0.5}, {"y", 0.15}, {"size", 0.05}}})}},
              "That is the sky's colour, measured on the latest render."};
}

// Straightening is suggested only while the tilt left after the current crop angle exceeds 0.05°.
// The sky and subject ideas appear only when no "Sky 1" or "Subject 1" line shows in the state.
std::optional<Plan> what_i_would_change(const std::string& words, const State& state) {
  if (!any_of(words, {"what would you", "what should", "suggest"})) return std::nullopt;
  std::vector<std::string> ideas;
  const double tilt = fake_photo::kHorizonTilt - crop_angle(state);
  if (std::abs(tilt) > 0.05) {
    char idea[160];
    std::snprintf(idea, sizeof idea, "the horizon tilts by about %.1f\u00B0, so I would straighten it and crop a "
                  "little tighter", std::abs(tilt));
    ideas.emplace_back(idea);
  }
  if (!state.says("Sky 1")) ideas.emplace_back("the sky could be a deeper blue, through a sky mask");
  if (!state.says("Subject 1"))
    ideas.emplace_back("the tree, the photo's subject, sits in shade: lifting it with a subject mask would make "
                       "it stand out from the meadow");
  std::string done = "I measured the sky, the tree and the meadow. ";
  if (ideas.empty()) {
    done += "The photo is in good shape; I would leave it, or at most add a touch of contrast.";
  } else {
    done += "Here is what I would change: ";
    // With three ideas this gives "a; b; and c", with two "a; and b".
    for (std::size_t i = 0; i < ideas.size(); ++i) {
      if (i > 0) done += i + 1 == ideas.size() ? "; and " : "; ";
      done += ideas[i];
    }
    done += ". Tell me which you would like, and I will do it.";
  }
  return Plan{"Let me measure a few places first: the sky, the tree and the meadow.", "measure",
              {{"spots", json::array({{{"label", "sky"}, {"x", 0.3}, {"y", 0.15}},
                                      {{"label", "tree"}, {"x", 0.63}, {"y", 0.38}},
                                      {{"label", "meadow"}, {"x", 0.4}, {"y", 0.85}}})}},
              done};
}

std::optional<Plan> black_and_white(const std::string& words, const State& state) {
  if (!any_of(words, {"black and white", "black & white", "monochrome", "b&w", "grayscale", "greyscale"}))
    return std::nullopt;
  // The current contrast plus 15, kept within -100 to 100; 90 becomes 100, and with no Tone
  // contrast it is 15.
  const double contrast = std::clamp(state.value("Tone: ", "Contrast").value_or(0) + 15, -100.0, 100.0);
  return Plan{"I'll turn it black and white, with a little more contrast to keep it lively.",
              "apply_develop_settings",
              {{"description", "Black and white"},
               {"adjustments", json::array({adjustment("Black and White", 1), adjustment("Contrast", contrast)})}},
              "Done: the photo is black and white now, with a touch more contrast. Undo brings the colour back."};
}

std::optional<Plan> crop(const std::string& words, const State& state) {
  if (!any_of(words, {"crop", "straighten", "level", "tighter"})) return std::nullopt;
  // "3:2" is checked before straightening and gives a fixed frame that ignores the state.
  if (any_of(words, {"3:2"}))
    return Plan{"I'll crop it to 3:2, keeping the centre.", "crop",
                {{"action", "apply"}, {"aspect", "3:2"}, {"left", 0.0}, {"top", 0.1}, {"right", 1.0},
                 {"bottom", 0.9}, {"reason", "a 3:2 frame"}},
                "Done: the photo is cropped to 3:2."};
  // The model knows the photo: its horizon tilts by the fake photo's angle. A crop's angle is
  // added to the one the photo has.
  double turn = rounded(fake_photo::kHorizonTilt - crop_angle(state), 2);
  // Turns of 0.05° or less count as level, so the crop is sent with an angle of 0 and the "level
  // already" wording.
  if (std::abs(turn) <= 0.05) turn = 0;
  char say[160];
  if (turn != 0)
    std::snprintf(say, sizeof say, "The horizon tilts by about %.1f\u00B0: I'll level it and crop a little tighter.",
                  std::abs(turn));
  else
    std::snprintf(say, sizeof say, "The horizon is level already; I'll crop a little tighter.");
  return Plan{say, "crop",
              {{"action", "apply"}, {"frame", "render"}, {"left", 0.04}, {"top", 0.04}, {"right", 0.96},
               {"bottom", 0.96}, {"angle", turn}, {"aspect", "original"},
               {"reason", turn != 0 ? "a level horizon, a little tighter" : "a little tighter"}},
              turn != 0 ? "Done: the horizon is level and the frame a little tighter. Undo puts the old crop back."
                        : "Done: the frame is a little tighter. Undo puts the old crop back."};
}

// Reached only when the rules before it fail, so "measure the sky" and "crop the sky" go to those
// rules instead.
std::optional<Plan> deeper_sky(const std::string& words, const State&) {
  if (!any_of(words, {"sky"})) return std::nullopt;
  return Plan{"I'll mask the sky and deepen its blue: a little darker, cooler and more saturated.",
              "local_adjustment",
              {{"description", "Deeper blue sky"},
               {"action", "create"},
               {"components", json::array({{{"kind", "sky"}}})},
               {"adjustments", json::array({adjustment("Exposure", -0.4), adjustment("Saturation", 30),
                                            adjustment("Temp", -20)})}},
              "Done: the sky is a deeper blue, through a sky mask that I can change or remove later."};
}

std::optional<Plan> subject_stands_out(const std::string& words, const State&) {
  if (!any_of(words, {"subject", "stand out", "pop"})) return std::nullopt;
  return Plan{"I'll select the subject, the tree, and lift it so that it stands out from the meadow.",
              "local_adjustment",
              {{"description", "Subject stands out"},
               {"action", "create"},
               {"components", json::array({{{"kind", "subject"}}})},
               {"adjustments", json::array({adjustment("Exposure", 0.7), adjustment("Shadows", 30),
                                            adjustment("Contrast", 15), adjustment("Clarity", 15),
                                            adjustment("Saturation", 15)})}},
              "Done: the tree is lighter and crisper than its surroundings now."};
}

// "brighter" wins over "darker" and "warmer" over "cooler", but a light change and a colour change
// combine into one call.
std::optional<Plan> light_and_colour(const std::string& words, const State& state) {
  const bool brighter = any_of(words, {"brighter", "lighter", "brighten"});
  const bool darker = !brighter && any_of(words, {"darker", "darken"});
  const bool warmer = any_of(words, {"warmer", "warm"});
  const bool cooler = !warmer && any_of(words, {"cooler"});
  if (!brighter && !darker && !warmer && !cooler) return std::nullopt;

  json adjustments = json::array();
  std::vector<std::string> name, say, done;
  if (brighter || darker) {
    // Half a stop from the current exposure, kept within ±5 and rounded to 2 decimals; 4.8
    // brighter gives 5.0.
    const double exposure = state.value("Tone: ", "Exposure").value_or(0) + (brighter ? 0.5 : -0.5);
    adjustments.push_back(adjustment("Exposure", rounded(std::clamp(exposure, -5.0, 5.0), 2)));
    name.emplace_back(brighter ? "Brighter" : "Darker");
    say.emplace_back(brighter ? "lift the exposure by half a stop" : "bring the exposure down by half a stop");
    done.emplace_back(brighter ? "half a stop brighter" : "half a stop darker");
  }
  if (warmer || cooler) {
    // A raw photo's Temp is in kelvin; a rendered file's is relative, -100 to 100.
    const std::optional<double> now = state.value("White balance: ", "Temp");
    const bool relative = state.says("rendered file");
    double temp = warmer ? 5600 : 4000;
    // With a current Temp, a rendered file moves by 10 within ±100 and a raw one by 500 within
    // 2000 to 50000. For example, raw 5000 warmer gives 5500. Without a current Temp, the fixed
    // 5600 or 4000 is sent.
    if (now && relative) temp = std::clamp(*now + (warmer ? 10 : -10), -100.0, 100.0);
    if (now && !relative) temp = std::clamp(*now + (warmer ? 500 : -500), 2000.0, 50000.0);
    adjustments.push_back(adjustment("Temp", std::round(temp)));
    // Only the first name is capitalised, giving descriptions such as "Brighter and warmer".
    name.emplace_back(name.empty() ? (warmer ? "Warmer" : "Cooler") : (warmer ? "warmer" : "cooler"));
    say.emplace_back(warmer ? "warm the white balance a little" : "cool the white balance a little");
    done.emplace_back(warmer ? "a little warmer" : "a little cooler");
  }
  auto joined = [](const std::vector<std::string>& parts, const std::string& with) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : with) + p;
    return out;
  };
  return Plan{"I'll " + joined(say, " and ") + ".", "apply_develop_settings",
              {{"description", joined(name, " and ")}, {"adjustments", adjustments}},
              "Done: the photo is " + joined(done, " and ") + ". Undo puts it back."};
}

// The plan for the photographer's message (the agent's state of the photo, then their words).
std::optional<Plan> plan_for(const std::string& message) {
  static const std::string kSays = "The photographer says:\n";
  // The last marker splits the message: before it the state, after it the words. Without a marker,
  // the whole message is words and the state is empty.
  const std::size_t at = message.rfind(kSays);
  const State state(at == std::string::npos ? std::string() : message.substr(0, at));
  const std::string words = velmo::text::ascii_lower(at == std::string::npos ? message : message.substr(at + kSays.size()));
  // Order decides between rules that match the same words; the first plan returned wins.
  for (auto rule : {measure_the_sky, what_i_would_change, black_and_white, crop, deeper_sky, subject_stands_out,
                    light_and_colour})
    if (auto plan = rule(words, state)) return plan;
  return std::nullopt;
}

// The text blocks of a message's content, joined.
std::string text_of(const json& content) {
  // A string content is taken as it is; from an array only text blocks count, each followed by a
  // newline; anything else gives "".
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

// The first tool_result block of an array content, or null when there is none.
const json* tool_result(const json& content) {
  if (!content.is_array()) return nullptr;
  for (const json& b : content)
    if (b.is_object() && b.value("type", "") == "tool_result") return &b;
  return nullptr;
}

// The tool the latest assistant message called, if any.
std::string last_tool_called(const json& messages) {
  // Only the latest assistant message is examined; the name of its first tool_use block is taken,
  // or "" if it has none.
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

// A complete stream holding a single text block and ending the turn.
std::string plain(const std::string& model, const std::string& text) {
  SseScript s;
  s.message_start(model).text_block(0, {text}).message_delta("end_turn", 12).message_stop();
  return s.text();
}

}  // namespace

std::string road_answer(const std::string& body, const std::string& model) {
  // Parsing without exceptions gives a discarded value on bad JSON; it is not an object, so the
  // fallback reply follows.
  const json request = json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("messages") || !request["messages"].is_array() ||
      request["messages"].empty()) {
    return plain(model, kWhatICanDo);
  }
  const json& messages = request["messages"];
  const json& last = messages.back();
  if (!last.is_object()) return plain(model, kWhatICanDo);
  // Missing content becomes null JSON: it holds no tool result and no text, so plan_for finds no
  // plan and the fallback is sent.
  const json& content = last.contains("content") ? last["content"] : json();

  if (const json* result = tool_result(content)) {
    // The tool ran: close the turn with the plan's text, or say what went wrong.
    if (result->value("is_error", false))
      return plain(model, "That did not work: " +
                              std::string(velmo::text::trim(text_of(result->value("content", json())))));
    const std::string tool = last_tool_called(messages);
    // Walks back to the latest user message that is not itself a tool result and replans it from
    // its own text. Only that one message is tried; if its plan's tool differs from the one
    // called, the reply is "Done.".
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (!it->is_object() || it->value("role", "") != "user" || tool_result((*it)["content"])) continue;
      const auto plan = plan_for(text_of((*it)["content"]));
      if (plan && plan->tool == tool) return plain(model, plan->done);
      break;
    }
    return plain(model, "Done.");
  }

  const auto plan = plan_for(text_of(content));
  if (!plan) return plain(model, kWhatICanDo);
  // The input arrives in two pieces, as a real stream cuts it.
  const std::string input = plan->input.dump();
  // A 41-character input is sent as pieces of 20 and 21 characters.
  const std::size_t half = input.size() / 2;
  SseScript s;
  s.message_start(model)
      .text_block(0, {plan->say})
      .tool_use_block(1, "toolu_road_" + std::to_string(messages.size()), plan->tool,
                      {input.substr(0, half), input.substr(half)})
      .message_delta("tool_use", 40)
      .message_stop();
  return s.text();
}

void serve_road_model(FakeService& service) {
  // Every POST to this path gets the scripted stream for its body.
  service.route("POST", "/v1/agent/messages",
                [](const RecordedRequest& request) { return Reply::sse(road_answer(request.body)); });
}

}  // namespace velmo::testing
