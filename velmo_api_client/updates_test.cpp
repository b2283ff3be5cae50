/*
 * Checks the manifest helpers without a network: choosing the address with and without an
 * override, a table of manifests with the version or exact error text each yields, and version
 * ordering.
 */
#include "velmo_api_client/updates.h"

#include <gtest/gtest.h>

namespace velmo_api_client::updates {
namespace {

TEST(ManifestTest, Address) {
  EXPECT_EQ(manifest_url_from("https://w.example/", std::nullopt),
            "https://w.example/download/latest.json");
  // A whitespace-only override falls back to the default, and a padded base without a trailing
  // slash still gives the same default address.
  EXPECT_EQ(manifest_url_from(" https://w.example ", std::string(" \t")),
            "https://w.example/download/latest.json");
  // A non-blank override is trimmed and taken as given, even over http; the https rule binds only
  // redirects.
  EXPECT_EQ(manifest_url_from("https://w.example", std::string(" http://other/m.json ")),
            "http://other/m.json");
}

TEST(ManifestTest, ParseManifest) {
  // A case with error set must fail with exactly that text; otherwise version must match, where
  // nullopt means the platform has no entry.
  struct {
    const char* body;
    const char* platform;
    std::optional<std::string> version;
    const char* error;
  } cases[] = {
      {R"({"mac": {"version": " 1.2.3 ", "url": "x"}, "linux": 1})", "mac", "1.2.3", nullptr},
      {R"({"mac": {"version": "1.2.3"}})", "windows", std::nullopt, nullptr},
      {R"({"mac": {"version": "1.2.3-beta"}})", "mac", {}, "mac.version \"1.2.3-beta\" is not X.Y.Z"},
      {R"({"mac": {"version": "1.2"}})", "mac", {}, "mac.version \"1.2\" is not X.Y.Z"},
      {R"({"mac": {"version": "1.2.\n3"}})", "mac", {}, "mac.version \"1.2.\\n3\" is not X.Y.Z"},
      {R"({"mac": {"version": 3}})", "mac", {}, "the manifest has no mac.version"},
      {R"({"mac": {}, "linux": "x"})", "linux", {}, "the manifest has no linux.version"},
      {R"({"linux": {"version": "1.0.0"}})", "linux", {}, "not a manifest: no mac object"},
      {R"({"mac": "1.2.3"})", "mac", {}, "not a manifest: no mac object"},
      {R"([{"mac": {}}])", "mac", {}, "not a manifest: no mac object"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest_for(c.body, c.platform);
    if (c.error) {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      EXPECT_EQ(*r, c.version) << c.body;
    }
  }
  // Empty input fails in the JSON parser. Only the prefix is fixed, since the parser's own message
  // follows it and need only be non-empty.
  auto empty = parse_manifest("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().rfind("not a manifest: ", 0), 0u);
  EXPECT_GT(empty.error().size(), std::string("not a manifest: ").size());
}

TEST(ManifestTest, IsNewer) {
  EXPECT_TRUE(is_newer("0.9.2", "0.10.0"));
  EXPECT_TRUE(is_newer("0.9.2", "1.0.0"));
  EXPECT_FALSE(is_newer("0.9.2", "0.9.2"));
  EXPECT_FALSE(is_newer("0.9.2", "0.9.1"));
  // "1.0" is no full version, so it never counts as newer, even against a lower base.
  EXPECT_FALSE(is_newer("0.9.2", "1.0"));
  EXPECT_FALSE(is_newer("x", "1.0.0"));
}

}  // namespace
}  // namespace velmo_api_client::updates
