/*
 * Checks which keys the agent-messages body writes and in what order, and the form of freshly made
 * call ids.
 */
#include "velmo_protocol/agent_messages.h"

#include <gtest/gtest.h>

#include <regex>

namespace velmo_protocol {
namespace {

using anthropic::types::ContentBlock;
using anthropic::types::Message;
using anthropic::types::Role;
using anthropic::types::TextBlock;

// Writes one request and takes the writer's text, so each test compares a single string.
std::string written(const AgentMessagesRequest& r) {
  velmo::json::Writer w;
  write_json(w, r);
  return w.take();
}

TEST(AgentMessagesRequest, WritesOnlyTheKeysItHasInTheirOrder) {
  AgentMessagesRequest r;
  r.client = {"velmo-window", "0.9.2", nlohmann::json::object()};
  r.session_id = "s1";
  // With only the required fields set, every optional key is absent, and messages is still written
  // as an empty array.
  EXPECT_EQ(written(r),
            R"({"protocol":1,"client":{"name":"velmo-window","version":"0.9.2"},"tools_version":2,)"
            R"("session_id":"s1","messages":[]})");

  r.client.extra = {{"z", 1}, {"os", "linux"}};
  r.photo_id = "-42";
  // An upper-case UUID text is parsed here and must be written back in lower case.
  r.call_id = velmo::uuid::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  Message m;
  m.role = Role::User;
  m.content.value = std::vector<ContentBlock>{ContentBlock(TextBlock{"hi", std::nullopt, {}})};
  r.messages.push_back(std::move(m));
  r.system_extra.push_back(ContentBlock(TextBlock{"profiles", std::nullopt, {}}));
  r.model = "claude-x";
  r.effort = anthropic::types::Effort::High;
  r.thinking_display = anthropic::types::ThinkingDisplay::Summarized;
  r.extra = {{"zeta", true}, {"alpha", nullptr}};
  // With every optional field set, they appear in record order. The request's extra follows sorted
  // (alpha before zeta), and the client's extra is sorted as well (os before z).
  EXPECT_EQ(written(r),
            R"({"protocol":1,"client":{"name":"velmo-window","version":"0.9.2","os":"linux","z":1},)"
            R"("tools_version":2,"session_id":"s1","photo_id":"-42",)"
            R"("call_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],)"
            R"("system_extra":[{"type":"text","text":"profiles"}],"model":"claude-x","effort":"high",)"
            R"("thinking_display":"summarized","alpha":null,"zeta":true})");
  // The header text uses name and version only, even though client extra is set.
  EXPECT_EQ(r.client.header(), "velmo-window/0.9.2");
}

TEST(NewCallId, IsAFreshLowerCaseVersion4Uuid) {
  // In the version-4 form the third group starts with 4 and the fourth with 8, 9, a or b; two
  // calls must also differ.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = new_call_id().to_string(), b = new_call_id().to_string();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velmo_protocol
