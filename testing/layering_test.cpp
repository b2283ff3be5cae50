// The layering of the libraries, held over every #include of the sources: a library includes only
// the libraries its CMake file links and, in turn, theirs; testing/ is included only from tests,
// test support, benchmarks and fuzz targets; and the chat state (velmo_ui/state/) reaches no thread
// header and not the agent's session.h, not even through headers of ours.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/source_root.h"
#include "testing/temp_dir.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// The two folders that stand on every library, held by the rules on testing/ instead.
const std::set<std::string> kTop = {"testing", "fuzz"};

// Headers of threads, which the chat state does without.
const std::set<std::string> kThreadHeaders = {"thread",  "mutex",    "shared_mutex", "condition_variable",
                                              "future",  "semaphore", "latch",       "barrier",
                                              "stop_token", "pthread.h"};
const std::string kStateFolder = "velmo_ui/state/";
const std::string kSession = "velmo_core/agent/session.h";

struct Include {
  int line = 0;
  std::string path;
  bool angled = false;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string first_folder(const std::string& path) { return path.substr(0, path.find('/')); }

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Tests, their support, benchmarks: the files that may include testing/.
bool test_side(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return ends_with(name, "_test.cpp") || ends_with(name, "_bench.cpp") || name == "test_support.h" ||
         name == "test_support.cpp" || ends_with(name, "_fakes.h") || ends_with(name, "_test_support.h");
}

std::vector<Include> includes_of(const fs::path& file) {
  std::vector<Include> out;
  std::istringstream lines(read_file(file));
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') continue;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
    at = line.find_first_of("\"<", at + 7);
    if (at == std::string::npos) continue;
    const std::size_t end = line.find(line[at] == '<' ? '>' : '"', at + 1);
    if (end == std::string::npos) continue;
    out.push_back({n, line.substr(at + 1, end - at - 1), line[at] == '<'});
  }
  return out;
}

// The calls of a CMake file, each as its command and its arguments, comments left out.
std::vector<std::vector<std::string>> cmake_calls(const std::string& text) {
  std::string plain;
  bool comment = false;
  for (char c : text) {
    if (c == '#') comment = true;
    if (c == '\n') comment = false;
    plain += comment ? ' ' : c;
  }
  std::vector<std::vector<std::string>> calls;
  std::size_t at = 0;
  while ((at = plain.find('(', at)) != std::string::npos) {
    std::size_t start = at;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(plain[start - 1])) || plain[start - 1] == '_'))
      --start;
    const std::size_t end = plain.find(')', at);
    if (end == std::string::npos) break;
    std::vector<std::string> call = {plain.substr(start, at - start)};
    std::istringstream words(plain.substr(at + 1, end - at - 1));
    for (std::string w; words >> w;) call.push_back(w);
    calls.push_back(std::move(call));
    at = end;
  }
  return calls;
}

// The libraries by folder, and the folders of the libraries each links, as its CMake file says:
// velmo_library(NAME DEPS ... TEST_DEPS ...), or add_library(NAME ...) with target_link_libraries.
std::map<std::string, std::set<std::string>> declared_links(const fs::path& root) {
  std::map<std::string, std::string> folder_of;                 // library name -> folder
  std::map<std::string, std::vector<std::string>> links_named;  // folder -> names it links
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string folder = entry.path().filename().string();
    if (kTop.count(folder) || !fs::exists(entry.path() / "CMakeLists.txt")) continue;
    std::string name;
    for (const auto& call : cmake_calls(read_file(entry.path() / "CMakeLists.txt"))) {
      if (call.size() < 2) continue;
      if (call[0] == "velmo_library") {
        name = call[1];
        auto dep = std::find(call.begin(), call.end(), "DEPS");
        for (; dep != call.end() && *dep != "TEST_DEPS"; ++dep) links_named[folder].push_back(*dep);
      } else if (call[0] == "add_library" && call[1].find('$') == std::string::npos && name.empty()) {
        name = call[1];
      } else if (call[0] == "target_link_libraries" && !name.empty() && call[1] == name) {
        links_named[folder].insert(links_named[folder].end(), call.begin() + 2, call.end());
      }
    }
    if (!name.empty()) folder_of[name] = folder;
  }
  std::map<std::string, std::set<std::string>> links;
  for (const auto& [name, folder] : folder_of) {
    links[folder];
    for (const std::string& linked : links_named[folder])
      if (auto it = folder_of.find(linked); it != folder_of.end() && it->second != folder)
        links[folder].insert(it->second);
  }
  return links;
}

// What each library reaches through what it links, and what that links in turn.
std::map<std::string, std::set<std::string>> reach(const std::map<std::string, std::set<std::string>>& links) {
  std::map<std::string, std::set<std::string>> reached;
  for (const auto& [folder, direct] : links) {
    std::vector<std::string> todo(direct.begin(), direct.end());
    while (!todo.empty()) {
      const std::string next = todo.back();
      todo.pop_back();
      if (!reached[folder].insert(next).second) continue;
      if (auto it = links.find(next); it != links.end()) todo.insert(todo.end(), it->second.begin(), it->second.end());
    }
  }
  return reached;
}

// The project's sources, by path from the root: every .h and .cpp of the library folders,
// testing/ and fuzz/.
std::vector<std::string> sources(const fs::path& root, const std::set<std::string>& folders) {
  std::vector<std::string> out;
  for (const std::string& folder : folders) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp"))
        out.push_back(fs::relative(entry.path(), root).generic_string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every include that breaks a rule, as "file:line: what it includes: why", in order of file.
std::vector<std::string> layering_faults(const fs::path& root) {
  const auto links = declared_links(root);
  auto reached = reach(links);
  std::set<std::string> folders = kTop;
  for (const auto& [folder, _] : links) folders.insert(folder);

  std::map<std::pair<std::string, int>, std::string> faults;  // by place: the first account of it
  auto fault = [&](const std::string& file, const Include& inc, const std::string& why) {
    faults.try_emplace({file, inc.line}, file + ":" + std::to_string(inc.line) + ": " + inc.path + ": " + why);
  };
  for (const std::string& file : sources(root, folders)) {
    const std::string library = first_folder(file);
    if (!links.count(library)) continue;  // testing/ and fuzz/
    for (const Include& inc : includes_of(root / file)) {
      if (inc.angled) continue;
      const std::string to = first_folder(inc.path);
      if (to == "testing" && !test_side(file)) fault(file, inc, "testing/ outside the tests");
      if (links.count(to) && to != library && !reached[library].count(to))
        fault(file, inc, library + " does not link " + to);
    }
    if (file.rfind(kStateFolder, 0) != 0 || test_side(file)) continue;
    // The state's file and every header of ours it reaches, each looked through once.
    std::set<std::string> seen = {file};
    std::vector<std::string> todo = {file};
    while (!todo.empty()) {
      const std::string at = todo.back();
      todo.pop_back();
      const std::string from = at.rfind(kStateFolder, 0) == 0 ? "" : ", reached from " + file;
      for (const Include& inc : includes_of(root / at)) {
        if (inc.angled && kThreadHeaders.count(inc.path)) fault(at, inc, "a thread header in the chat state" + from);
        if (inc.path == kSession) fault(at, inc, "the agent's session in the chat state" + from);
        if (inc.angled || inc.path == kSession || !fs::is_regular_file(root / inc.path)) continue;
        if (seen.insert(inc.path).second) todo.push_back(inc.path);
      }
    }
  }
  std::vector<std::string> out;
  for (auto& [_, text] : faults) out.push_back(std::move(text));
  return out;
}

TEST(Layering, EveryIncludeKeepsToTheLayers) {
  const fs::path root = source_root();
  const auto links = declared_links(root);
  // Read for real: the program's library reaches the bottom one.
  ASSERT_TRUE(reach(links)["velmo_window"].count("base")) << root;
  const std::vector<std::string> faults = layering_faults(root);
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  EXPECT_TRUE(faults.empty()) << all;
}

// A small tree with one fault of each kind beside includes that are allowed.
TEST(Layering, FindsEachKindOfFaultInASmallTree) {
  TempDir tree;
  tree.write("base/CMakeLists.txt", "velmo_library(velmo_base DEPS Threads::Threads)  # not anthropic\n");
  tree.write("anthropic/CMakeLists.txt", "velmo_library(anthropic DEPS velmo_base)\n");
  tree.write("velmo_core/CMakeLists.txt",
             "velmo_library(velmo_core\n  DEPS anthropic ZLIB::ZLIB\n  TEST_DEPS velmo_ui velmo_testing_clock)\n");
  tree.write("velmo_ui/CMakeLists.txt", "add_library(velmo_ui STATIC ${sources})\n"
                                        "target_link_libraries(velmo_ui PUBLIC velmo_core X11::X11)\n");
  tree.write("testing/CMakeLists.txt", "velmo_testing_peer(velmo_testing_clock SOURCES fake_clock.cpp)\n");
  tree.write("base/text.h", "#include <string>\n");
  tree.write("base/text.cpp", "#include \"base/text.h\"\n#include \"anthropic/sse.h\"\n");
  tree.write("anthropic/sse.h", "#include \"base/text.h\"\n");
  tree.write("velmo_core/agent/session.h", "#include <thread>\n");
  tree.write("velmo_core/agent/session_types.h", "#include \"base/text.h\"\n#include <mutex>\n");
  tree.write("velmo_core/bridge.cpp",
             "#include \"velmo_core/agent/session.h\"\n  #  include \"testing/fake_clock.h\"\n");
  for (const char* support : {"velmo_core/bridge_test.cpp", "velmo_core/bridge_fakes.h", "velmo_core/test_support.h",
                              "velmo_core/editor_test_support.h"})
    tree.write(support, "#include \"testing/fake_clock.h\"\n");
  tree.write("velmo_core/bridge_bench.cpp", "#include \"testing/fake_clock.h\"\n#include \"velmo_ui/app.h\"\n");
  // A header of ours over Xlib: included from its library and from testing/, as any header is.
  tree.write("velmo_ui/dock/x11/xlib_safe.h", "#include <X11/Xlib.h>\n");
  tree.write("velmo_ui/dock/window.cpp", "#include \"velmo_ui/dock/x11/xlib_safe.h\"\n#include \"base/text.h\"\n");
  tree.write("testing/desktop.cpp", "#include \"velmo_ui/dock/x11/xlib_safe.h\"\n");
  tree.write("velmo_ui/state/words.h", "#include \"velmo_core/agent/session_types.h\"\n");
  tree.write("velmo_ui/state/chat.h", "#include \"velmo_ui/state/words.h\"\n#include <condition_variable>\n"
                                      "#include \"velmo_core/agent/session.h\"\n");
  tree.write("velmo_ui/state/chat.cpp", "#include \"velmo_ui/state/chat.h\"\n");
  tree.write("velmo_ui/state/chat_test.cpp", "#include <thread>\n#include \"velmo_core/agent/session.h\"\n");

  EXPECT_EQ(layering_faults(tree.path()),
            (std::vector<std::string>{
                "base/text.cpp:2: anthropic/sse.h: base does not link anthropic",
                "velmo_core/agent/session_types.h:2: mutex: a thread header in the chat state, reached from "
                "velmo_ui/state/chat.cpp",
                "velmo_core/bridge.cpp:2: testing/fake_clock.h: testing/ outside the tests",
                "velmo_core/bridge_bench.cpp:2: velmo_ui/app.h: velmo_core does not link velmo_ui",
                "velmo_ui/state/chat.h:2: condition_variable: a thread header in the chat state",
                "velmo_ui/state/chat.h:3: velmo_core/agent/session.h: the agent's session in the chat state",
            }));
}

}  // namespace
}  // namespace velmo::testing
