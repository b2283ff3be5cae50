// Profile presets (.xmp files in the Camera Raw folders): any text reads as a profile or as none,
// a profile written back as a preset reads back the same, and the Look and the listing built
// from it never fail.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "fuzz/fuzz.h"
#include "velmo_core/profiles.h"

namespace velmo::fuzz {

namespace {

namespace profiles = velmo_core::profiles;

// XML text for a value: the five special characters by name, white space by number (the reader
// trims the texts of elements before it unescapes them).
std::string escape(std::string_view value) {
  std::string out;
  for (char32_t c : text::decode(value)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 0x20 || text::is_white_space(c))
          out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
        else
          text::append_utf8(out, c);
    }
  }
  return out;
}

// A preset in the form Camera Raw writes.
std::string write(const profiles::Profile& p) {
  std::string out =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF>\n  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
      "   crs:PresetType=\"Look\"\n   crs:UUID=\"" + escape(p.uuid) + "\"\n";
  if (p.camera_restriction) out += "   crs:CameraModelRestriction=\"" + escape(*p.camera_restriction) + "\"\n";
  if (p.monochrome) out += "   crs:ConvertToGrayscale=\"True\"\n";
  if (p.supports_amount) out += "   crs:SupportsAmount=\"True\"\n";
  if (!p.scene_referred) out += "   crs:SupportsSceneReferred=\"False\"\n";
  if (p.gain_table_map) out += "   crs:ProfileGainTableMap=\"1\"\n";
  out += "   >\n   <crs:Name>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">" + escape(p.name) +
         "</rdf:li>\n    </rdf:Alt>\n   </crs:Name>\n";
  if (!p.group.empty())
    out += "   <crs:Group>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">" + escape(p.group) +
           "</rdf:li>\n    </rdf:Alt>\n   </crs:Group>\n";
  out += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  return out;
}

bool same(const profiles::Profile& a, const profiles::Profile& b) {
  return a.name == b.name && a.group == b.group && a.uuid == b.uuid &&
         a.camera_restriction == b.camera_restriction && a.monochrome == b.monochrome &&
         a.supports_amount == b.supports_amount && a.scene_referred == b.scene_referred &&
         a.gain_table_map == b.gain_table_map;
}

}  // namespace

void one(std::string_view data) {
  (void)profiles::attributes(data);
  (void)profiles::alt_text(data, "Name");
  std::string plain = profiles::unescape(data);
  check(plain.size() <= data.size(), "unescaping never makes a text longer");

  auto profile = profiles::parse(data, "/fuzz/a.xmp", profiles::Source::Photographer);
  if (!profile) return;
  check(!profile->name.empty(), "a profile has a name", data);

  if (text::is_valid_utf8(profile->name) && text::is_valid_utf8(profile->group) &&
      text::is_valid_utf8(profile->uuid) &&
      (!profile->camera_restriction || text::is_valid_utf8(*profile->camera_restriction))) {
    std::string written = write(*profile);
    auto again = profiles::parse(written, "/fuzz/a.xmp", profiles::Source::Photographer);
    check(again.has_value(), "a written preset reads", written);
    check(same(*profile, *again), "a written preset reads back the same", written);
  }

  nlohmann::json current = {{"Parameters", {{"ProcessVersion", "15.4"}}}};
  auto look = profiles::look_from(data, *profile, &current, 50.0);
  auto dumped = json::dump(look);
  check(json::parse(dumped, json::Repeated::Refuse).has_value(), "the Look is JSON", dumped);

  std::vector<profiles::Profile> list{*profile};
  (void)profiles::listing(list, 3);
  (void)profiles::find(list, profile->name);
}

}  // namespace velmo::fuzz
