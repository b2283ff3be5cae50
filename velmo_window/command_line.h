// The command line of velmo-window: the usage text, taking options out of the arguments, and the
// settled options.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "anthropic/types.h"
#include "base/result.h"

namespace velmo_window {

// The usage text (no line feed after its last line).
const std::string& usage();

// True when any argument is exactly "--help" or "-h", wherever it stands.
bool wants_help(const std::vector<std::string>& args);

// Takes the first argument equal to `name` and the one after it out of the list: the value
// (whatever it looks like), nothing when the option is absent, or "{name} needs a value" when it
// is the last argument (the list is then left as it was).
velmo::Result<std::optional<std::string>, std::string> take(std::vector<std::string>& args,
                                                            const std::string& name);

// The options as given.
struct Options {
  std::optional<std::string> server;
  std::optional<std::string> model;
  std::optional<anthropic::types::Effort> effort;
  std::optional<std::string> port_file;
  std::string data_dir;
};

// Where the data folder is when --data-dir is not given; its failure is the error.
using DefaultDataDir = std::function<velmo::Result<std::string, std::string>()>;

// Takes --server, --model, --effort, --port-file and --data-dir in that order, stopping at the
// first error; then drops the plug-in's request file arguments, and any argument left is
// "unexpected argument {it}".
velmo::Result<Options, std::string> parse(std::vector<std::string> args,
                                          const DefaultDataDir& default_data_dir);

}  // namespace velmo_window
