/*
 * Turns velmo-window's argument list into Options by taking each known option and its value out of
 * the list in a fixed order, then checking what remains. parse stops at the first error and
 * returns it as text: a missing value, an unknown effort, a failing default data folder or a stray
 * argument. usage and wants_help stand apart from parsing.
 */
#include "velmo_window/command_line.h"

#include <algorithm>

#include "velmo_api_client/defaults.h"
#include "velmo_ui/instance.h"

namespace velmo_window {

const std::string& usage() {
  // Built once on the first call, with the build's web address spliced in. The last line has no
  // line feed after it.
  static const std::string text =
      "usage: velmo-window [options]\n"
      "\n"
      "The Velmo window: chat with the editing agent about the photo selected in Lightroom\n"
      "Classic (or the one asked for by File > Plug-in Extras > Open Velmo). The model is\n"
      "reached through Velmo's server (docs/server.md); the window holds no API key.\n"
      "\n"
      "options:\n"
      "  --server URL     Velmo's server (default: VELMO_SERVER, else server.json next\n"
      "                   to the bridge's port file, else the build's default: loopback\n"
      "                   http://127.0.0.1:8787 in a dev build, Velmo's own server in a\n"
      "                   release); https:// unless it is on this computer. The token: "
      "VELMO_TOKEN, else server.json\n"
      "                   (written by Sign in, `velmo login` or `velmo server`). Sign in\n"
      "                   uses VELMO_WEB, else server.json's `web`, else\n"
      "                   " +
      std::string(velmo_api_client::defaults::WEB) +
      "\n"
      "  --model ID       model, if the server allows it (default: the server's)\n"
      "  --effort LEVEL   low | medium | high | xhigh | max (default: the server's, low)\n"
      "  --port-file PATH, --data-dir PATH   as for velmo\n"
      "\n"
      "10 s after it starts and once a day a release build asks the web app whether a newer "
      "version\n"
      "is out ({web}/download/latest.json, or VELMO_UPDATE_MANIFEST); VELMO_UPDATE_CHECK=off\n"
      "switches that off, =on switches it on in a development build.";
  return text;
}

bool wants_help(const std::vector<std::string>& args) {
  // Matches are exact and ignore position, so {"--model", "-h"} asks for help even though "-h"
  // would be the model's value.
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "--help" || a == "-h"; });
}

velmo::Result<std::optional<std::string>, std::string> take(std::vector<std::string>& args,
                                                            const std::string& name) {
  auto at = std::find(args.begin(), args.end(), name);
  if (at == args.end()) return std::optional<std::string>();
  // Returning before the erase leaves the list untouched when the option has no value after it.
  if (at + 1 == args.end()) return velmo::Err(name + " needs a value");
  std::string value = std::move(*(at + 1));
  // Only the first occurrence and its value go. For {"a", "--model", "--effort", "--model", "m2"}
  // the value is "--effort", and {"a", "--model", "m2"} is left for parse to reject.
  args.erase(at, at + 2);
  return std::optional<std::string>(std::move(value));
}

velmo::Result<Options, std::string> parse(std::vector<std::string> args,
                                          const DefaultDataDir& default_data_dir) {
  Options out;
  auto server = take(args, "--server");
  if (!server) return velmo::Err(std::move(server).error());
  out.server = std::move(*server);

  // Order matters: --model is taken before --effort, so {"--model", "--effort"} sets the model to
  // "--effort" and leaves effort unset.
  auto model = take(args, "--model");
  if (!model) return velmo::Err(std::move(model).error());
  out.model = std::move(*model);

  auto effort = take(args, "--effort");
  if (!effort) return velmo::Err(std::move(effort).error());
  if (*effort) {
    auto parsed = anthropic::types::Effort::from_str(**effort);
    if (!parsed) return velmo::Err(std::move(parsed).error());
    out.effort = *parsed;
  }

  auto port_file = take(args, "--port-file");
  if (!port_file) return velmo::Err(std::move(port_file).error());
  out.port_file = std::move(*port_file);

  auto data_dir = take(args, "--data-dir");
  if (!data_dir) return velmo::Err(std::move(data_dir).error());
  if (*data_dir) {
    out.data_dir = std::move(**data_dir);
  } else {
    // The default is asked for only when --data-dir is absent, and its error is returned before
    // any stray argument is looked at.
    auto found = default_data_dir();
    if (!found) return velmo::Err(std::move(found).error());
    out.data_dir = std::move(*found);
  }

  // Request files are dropped only after every option is taken, so a request-file path given as an
  // option's value stays that option's value.
  std::erase_if(args, [](const std::string& a) { return velmo_ui::instance::is_request_argument(a); });
  // A repeated option's second pair, or any other leftover, fails here, naming only the first
  // leftover.
  if (!args.empty()) return velmo::Err("unexpected argument " + args.front());
  return out;
}

}  // namespace velmo_window
