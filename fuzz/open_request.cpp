// open-request.json as the window takes it from the support folder: a file that reads is taken
// (nothing is left in the folder) and gives what its text parses to; a file that cannot be read
// stays in place under its own name. A request taken is fresh or not without failing.
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "fuzz/fuzz.h"
#include "velmo_ui/instance.h"

namespace velmo::fuzz {

namespace {

std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

}  // namespace

void one(std::string_view data) {
  namespace instance = velmo_ui::instance;
  const std::string folder = scratch("support");
  empty_folder(folder);
  write_file(folder + "/" + std::string(instance::kRequestFile), data);

  auto taken = instance::take_request(folder);
  const auto names = listing(folder);
  if (text::is_valid_utf8(data)) {
    check(taken == instance::parse_request(data), "a request taken is its text parsed");
    check(names.empty(), "a request read is taken from the folder");
  } else {
    check(!taken.has_value(), "a request that is not text gives nothing");
    check(names == std::vector<std::string>{std::string(instance::kRequestFile)},
          "a request that cannot be read stays in place");
  }
  if (taken) {
    (void)instance::is_fresh(*taken, taken->requested_at);
    (void)instance::is_fresh(*taken, 0);
  }
}

}  // namespace velmo::fuzz
