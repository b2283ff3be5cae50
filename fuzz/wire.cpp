// The plug-in's lines: any line reads as a message or fails with a reason; a message read writes
// a line that reads back to a message writing the very same line.
#include <string>

#include "base/json.h"
#include "bridge_client/wire.h"
#include "fuzz/fuzz.h"

namespace velmo::fuzz {

void one(std::string_view data) {
  // The connection hands over one line at a time, without its line feed.
  std::string_view line = data.substr(0, data.find('\n'));
  auto message = bridge_client::wire::read_line(line);
  if (!message) {
    check(!message.error().empty(), "a refused line says why");
    return;
  }
  check(json::parse(line, json::Repeated::Refuse).has_value(),
        "a line that reads is JSON without a repeated key", line);

  std::string written = bridge_client::wire::encode_line(*message);
  check(!written.empty() && written.back() == '\n', "a written line ends with a line feed", written);
  std::string_view body(written.data(), written.size() - 1);
  check(body.find('\n') == std::string_view::npos, "a written line is one line", written);
  auto again = bridge_client::wire::read_line(body);
  check(again.has_value(), "a written line reads back", written);
  check(again->index() == message->index(), "a written line reads back as the same kind", written);
  check(bridge_client::wire::encode_line(*again) == written, "a written line reads back the same", written);
}

}  // namespace velmo::fuzz
