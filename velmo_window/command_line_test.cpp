/*
 * Checks the command line's pieces against fixed argument lists: the usage text's shape, where
 * help is detected, how take removes an option and its value, and how parse orders its work and
 * which error wins. Two default-data-folder functions are passed to parse, one returning a fixed
 * folder and one always failing, so each case decides whether the default can be found.
 */
#include "velmo_window/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "velmo_api_client/defaults.h"

namespace velmo_window {
namespace {

using Args = std::vector<std::string>;

velmo::Result<std::string, std::string> beside_default() {
  return std::string("/home/p/Library/Application Support/Velmo/agent");
}
velmo::Result<std::string, std::string> no_home() {
  return velmo::Err(std::string("no home folder"));
}

TEST(Usage, HasTwentyOneLinesWithTheBuiltInWebAddress) {
  const std::string& text = usage();
  EXPECT_NE(text.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0], "usage: velmo-window [options]");
  EXPECT_EQ(lines[13], std::string(19, ' ') + velmo_api_client::defaults::WEB);
  EXPECT_EQ(lines[16], "  --port-file PATH, --data-dir PATH   as for velmo");
  EXPECT_EQ(lines[20], "switches that off, =on switches it on in a development build.");
}

TEST(WantsHelp, AnywhereEvenAsAnotherOptionsValue) {
  EXPECT_TRUE(wants_help({"--model", "-h"}));
  EXPECT_TRUE(wants_help({"x", "--help"}));
  // Only exact spellings count; other letter cases and dash variants are not help.
  EXPECT_FALSE(wants_help({"--HELP", "-help", "--h"}));
}

TEST(Take, RemovesTheFirstOptionAndItsValue) {
  Args args{"a", "--model", "--effort", "--model", "m2"};
  auto first = take(args, "--model");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "--effort");  // a value may look like an option
  EXPECT_EQ(args, (Args{"a", "--model", "m2"}));

  // With the option as the last argument, take fails and the list stays as it was.
  Args last{"x", "--model"};
  auto missing = take(last, "--model");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "--model needs a value");
  EXPECT_EQ(last, (Args{"x", "--model"}));

  // Names compare exactly, so "--Model" leaves the option absent rather than failing.
  Args none{"--Model", "x"};
  auto absent = take(none, "--model");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);
}

TEST(Parse, TakesTheOptionsInOrderAndDropsRequestFiles) {
  // The request file, spelled here in mixed case, is dropped wherever it stands, and the options
  // may come in any order.
  auto all = parse({"--effort", "high", "/tmp/x/Open-Request.JSON", "--server", "https://s.example",
                    "--model", "m", "--port-file", "/p/bridge.json", "--data-dir", "/d"},
                   beside_default);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->server, "https://s.example");
  EXPECT_EQ(all->model, "m");
  EXPECT_EQ(all->effort, anthropic::types::Effort::High);
  EXPECT_EQ(all->port_file, "/p/bridge.json");
  EXPECT_EQ(all->data_dir, "/d");

  // --port-file alone leaves the data folder beside the default port file.
  auto defaults = parse({"--port-file", "/tmp/t/bridge.json"}, beside_default);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->data_dir, "/home/p/Library/Application Support/Velmo/agent");
  EXPECT_EQ(defaults->model, std::nullopt);
  EXPECT_EQ(defaults->effort, std::nullopt);

  // Options are taken before request files are dropped.
  auto request_dir = parse({"--data-dir", "/x/open-request.json"}, no_home);
  ASSERT_TRUE(request_dir);
  EXPECT_EQ(request_dir->data_dir, "/x/open-request.json");

  auto model_effort = parse({"--model", "--effort"}, beside_default);
  ASSERT_TRUE(model_effort);
  EXPECT_EQ(model_effort->model, "--effort");
  EXPECT_EQ(model_effort->effort, std::nullopt);
}

TEST(Parse, StopsAtTheFirstError) {
  struct Case {
    Args args;
    std::string error;
    bool home = true;
  };
  // In each case the first error wins. For {"--effort", "fast", "--port-file"} the unknown effort
  // is reported before --port-file's missing value. For {"--model", "m", "stray"} the failing
  // default folder comes before the stray argument.
  const Case cases[] = {
      {{"--model"}, "--model needs a value"},
      {{"--server"}, "--server needs a value"},
      {{"--model", "--effort", "high"}, "unexpected argument high"},
      {{"--model", "a", "--model", "b"}, "unexpected argument --model"},
      {{"--effort", "fast"}, "unknown effort \"fast\" (low, medium, high, xhigh, max)"},
      {{"--effort", "fast", "--port-file"}, "unknown effort \"fast\" (low, medium, high, xhigh, max)"},
      {{"--port-file"}, "--port-file needs a value"},
      {{"--data-dir"}, "--data-dir needs a value"},
      {{"stray", "open-request.json"}, "unexpected argument stray"},
      {{"open-request.json.bak"}, "unexpected argument open-request.json.bak"},
      {{}, "no home folder", false},  // the default data folder cannot be found
      {{"--model", "m", "stray"}, "no home folder", false},
  };
  for (const auto& c : cases) {
    auto r = c.home ? parse(c.args, beside_default) : parse(c.args, no_home);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace velmo_window
