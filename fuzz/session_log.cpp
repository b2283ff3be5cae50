// The session log's lines as they are read back from log.jsonl: any line reads as an entry or
// fails with a reason; the log's own JSON reader agrees with the strict reader; an entry written
// back reads back to the very same line.
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "fuzz/fuzz.h"
#include "velmo_core/agent/log.h"

namespace velmo::fuzz {

namespace {

using velmo_core::agent::log::Entry;

}  // namespace

void one(std::string_view data) {
  std::string_view line = data.substr(0, data.find('\n'));

  // The log's reader and the strict reader accept the same texts, as the same values. (Lines
  // that are not UTF-8 never reach the log's reader: the log refuses them first.)
  if (text::is_valid_utf8(line)) {
    auto own = velmo_core::agent::log::read_json(line);
    auto strict = json::parse(line, json::Repeated::Refuse);
    check(own.has_value() == strict.has_value(), "the log's reader and the strict reader agree", line);
    if (own) check(json::strict_equal(*own, *strict), "both readers read the same value", line);
  }

  auto entry = Entry::from_json(line);
  if (!entry) {
    check(!entry.error().empty(), "a refused line says why");
    return;
  }
  std::string written = entry->to_json();
  check(written.find('\n') == std::string::npos, "a written entry is one line", written);
  auto again = Entry::from_json(written);
  check(again.has_value(), "a written entry reads", written);
  check(again->kind() == entry->kind(), "a written entry reads back as the same kind", written);
  check(again->to_json() == written, "a written entry reads back the same", written);
}

}  // namespace velmo::fuzz
