// The update manifest and version texts: any manifest reads as a version, none, or a reason;
// a version read is written back and read back the same; comparing versions is an order.
#include <string>

#include "base/json.h"
#include "fuzz/fuzz.h"
#include "velmo_api_client/updates.h"
#include "velmo_protocol/version.h"

namespace velmo::fuzz {

namespace {

using velmo_api_client::updates::is_newer;
using velmo_api_client::updates::parse_manifest;
using velmo_protocol::parse_version;

std::string write(const velmo_protocol::Version& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace

void one(std::string_view data) {
  auto version = parse_manifest(data);
  if (!version) {
    check(!version.error().empty(), "a refused manifest says why");
  } else if (*version) {
    auto read = parse_version(**version);
    check(read.has_value(), "the manifest's version is a version", **version);
    json::Writer w;
    w.begin_object().key("mac").begin_object().member("version", write(*read)).end_object().end_object();
    auto again = parse_manifest(w.text());
    check(again.has_value() && *again && parse_version(**again) == read,
          "a written manifest reads back the same version", w.text());
  }

  // The text itself, and its two halves, as versions.
  auto whole = parse_version(data);
  if (whole) check(parse_version(write(*whole)) == whole, "a version reads back the same", write(*whole));
  std::size_t half = data.size() / 2;
  std::string_view a = data.substr(0, half), b = data.substr(half);
  auto va = parse_version(a), vb = parse_version(b);
  check(is_newer(a, b) == (va && vb && *vb > *va), "is_newer compares versions");
  check(!(is_newer(a, b) && is_newer(b, a)), "no two versions are each newer than the other");
}

}  // namespace velmo::fuzz
