// The plug-in's port file: any text reads as a port file or fails with a reason, and a port file
// written back in the plug-in's form reads back the same.
#include <string>

#include "base/json.h"
#include "bridge_client/portfile.h"
#include "fuzz/fuzz.h"

namespace velmo::fuzz {

namespace {

using bridge_client::portfile::PortFile;

// bridge.json as the plug-in writes it.
std::string write(const PortFile& p) {
  json::Writer w;
  w.begin_object()
      .member("commandPort", static_cast<unsigned>(p.command_port))
      .member("replyPort", static_cast<unsigned>(p.reply_port))
      .member("pluginVersion", p.plugin_version)
      .member("protocolVersion", static_cast<std::uint64_t>(p.protocol_version))
      .member("instanceId", p.instance_id)
      .member("startedAt", p.started_at)
      .end_object();
  return w.take();
}

}  // namespace

void one(std::string_view data) {
  auto port_file = bridge_client::portfile::parse(data);
  if (!port_file) {
    std::string said = bridge_client::portfile::PortFileError::invalid("/tmp/bridge.json", port_file.error()).to_string();
    check(said.find(port_file.error()) != std::string::npos, "the error names the reason", said);
    return;
  }
  check(port_file->command_port != 0 && port_file->reply_port != 0, "ports are never 0");
  std::string written = write(*port_file);
  auto again = bridge_client::portfile::parse(written);
  check(again.has_value(), "a written port file reads back", written);
  check(write(*again) == written, "a written port file reads back the same", written);
}

}  // namespace velmo::fuzz
