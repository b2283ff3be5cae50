// The JSON reader in its three ways of reading repeated keys, and the writers: what reads must
// write out and read back the same, in the compact and in the indented form.
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "fuzz/fuzz.h"

namespace velmo::fuzz {

namespace {

// A record with a nested one, so that known keys at two levels are exercised.
const json::Record kInner{{{"id"}, {"name"}}};
const json::Record kOuter{{{"principal"}, {"device", &kInner}, {"plan"}}};

}  // namespace

void one(std::string_view data) {
  auto refused = json::parse(data, json::Repeated::Refuse);
  auto last = json::parse(data, json::Repeated::LastWins);
  auto record = json::parse(data, kOuter);

  // Refusing repeated keys, or only the record's, accepts less than the last-wins reader and
  // reads the same value.
  if (refused) {
    check(last.has_value(), "strict text reads last-wins", data);
    check(json::strict_equal(*refused, *last), "strict and last-wins read the same value", data);
  }
  if (record) {
    check(last.has_value(), "record text reads last-wins", data);
    check(json::strict_equal(*record, *last), "record and last-wins read the same value", data);
  }
  if (!last) {
    check(!last.error().empty(), "a failure says why");
    return;
  }
  // JSON text holds no raw NUL byte, not even inside strings: a text that reads has none.
  check(data.find('\0') == std::string_view::npos, "a text that reads holds no NUL byte", data);
  const json::Json& value = *last;
  check(json::strict_equal(value, value), "a value equals itself", data);

  // The compact form reads back strictly (a written object has no key twice) to the same value,
  // and writes again to the same text.
  std::string compact = json::dump(value);
  auto again = json::parse(compact, json::Repeated::Refuse);
  check(again.has_value(), "the compact form reads back", compact);
  check(json::strict_equal(value, *again), "the compact form reads back the same value", compact);
  check(json::dump(*again) == compact, "the compact form writes back the same text", compact);

  // The indented form is the same value.
  std::string indented = json::dump_pretty(value);
  check(indented == json::pretty(compact), "dump_pretty is pretty(dump)");
  auto from_indented = json::parse(indented, json::Repeated::Refuse);
  check(from_indented.has_value(), "the indented form reads back", indented);
  check(json::strict_equal(value, *from_indented), "the indented form reads back the same value",
        indented);

  check(!json::kind_name(value).empty(), "every value has a kind name");
}

}  // namespace velmo::fuzz
