// Index of this file:
// [SECTION] Reading preset files
// [SECTION] Folders and scanning
// [SECTION] Parsing a profile
// [SECTION] The installed profiles
// [SECTION] Listings

#include "velmo_core/profiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/numbers.h"
#include "base/quote.h"
#include "base/text.h"
#include "bridge_client/portfile.h"
#include "velmo_core/params.h"

namespace velmo_core::profiles {

namespace fs = std::filesystem;
using Json = nlohmann::json;

//-----------------------------------------------------------------------------------------------
// [SECTION] Reading preset files
//-----------------------------------------------------------------------------------------------

namespace {

// The fixed install folder of the bundled presets. default_dirs puts it first and tags it
// Source::Adobe, so scan reads it before any of the photographer's folders.
constexpr std::string_view ADOBE_DIR =
    "/Applications/Adobe Lightroom Classic/Adobe Lightroom Classic.app/Contents/Resources/"
    "Settings/Adobe/Profiles";

// substr clamps to the string's length, so a string shorter than the prefix compares as a shorter
// string and fails: "a" against "ab" compares "a" with "ab".
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Reads a whole regular file of at most MAX_FILE_BYTES as UTF-8 text. The error is a short
// reason in the system's words.
velmo::Result<std::string, std::string> read_text(const fs::path& path) {
  // O_NONBLOCK so that a FIFO given a profile's name cannot hold the scan.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // errno is turned into text right after the failed open, before any other call can change it.
  if (fd < 0) return velmo::Err(std::string(std::strerror(errno)));
  // Closer closes the descriptor on every return below, including the success path after read_all.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return velmo::Err(std::string(std::strerror(errno)));
  // The type is checked on the open descriptor rather than the path, so the file tested is the
  // file that is read. Directories, FIFOs and devices are refused here.
  if (!S_ISREG(st.st_mode)) return velmo::Err(std::string("not a regular file"));
  // A size check before reading refuses big files without reading them. read_all is also given the
  // limit, and its EFBIG result is mapped to the same message.
  if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES)
    return velmo::Err(std::string("the file is larger than 16 MiB"));
  auto read = velmo::files::read_all(fd, MAX_FILE_BYTES);
  if (!read && read.error() == EFBIG) return velmo::Err(std::string("the file is larger than 16 MiB"));
  if (!read) return velmo::Err(std::string(std::strerror(read.error())));
  std::string out = std::move(*read);
  // Every caller gets text that has already passed the UTF-8 check, so the string scanning below
  // never sees invalid sequences.
  if (!velmo::text::is_valid_utf8(out))
    return velmo::Err(std::string("stream did not contain valid UTF-8"));
  return out;
}

// A signed 64-bit integer with one optional sign, the whole text.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  // The sign is handled by hand because from_chars on an unsigned type takes no sign. Example:
  // "-9223372036854775808" gives a magnitude of 2^63, which is max_pos + 1, and returns INT64_MIN,
  // a value that negating an int64 cannot produce.
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A second sign after the first, as in "--5" or "+-5", is refused.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  // The magnitude is parsed as uint64 so that the one negative value one past INT64_MAX can still
  // be read. Anything beyond 2^64-1 gives an error code and is refused.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t max_pos = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > max_pos + 1) return std::nullopt;
    if (magnitude == max_pos + 1) return INT64_MIN;
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max_pos) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// An unsigned 32-bit number in the given radix with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s, int radix) {
  // Only one leading "+" is dropped, because from_chars does not accept it. With radix 16,
  // from_chars takes both upper- and lower-case hex digits.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, radix);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The character an entity body (between "&" and ";") stands for, or nothing.
std::optional<std::string> entity(std::string_view body) {
  // The five named XML entities. Every other body must be a numeric reference.
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "amp") return "&";
  if (body == "quot") return "\"";
  if (body == "apos") return "'";
  // Numeric references: "#x41" is read as hex and "#65" as decimal, and both give "A". "#X41" goes
  // to the decimal branch, fails on the "X", and is refused.
  if (!starts_with(body, "#")) return std::nullopt;
  std::optional<std::uint32_t> cp;
  if (starts_with(body, "#x"))
    cp = parse_u32(body.substr(2), 16);
  else
    cp = parse_u32(body.substr(1), 10);
  // Code points above U+10FFFF and UTF-16 surrogates are refused, so unescape leaves such a
  // reference as raw text.
  if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::nullopt;
  std::string out;
  velmo::text::append_utf8(out, static_cast<char32_t>(*cp));
  return out;
}

// The first value of an attribute, or null.
const std::string* first_attribute(const std::vector<std::pair<std::string, std::string>>& attrs,
                                   std::string_view name) {
  // A linear search. If an attribute appears twice, the first value wins.
  for (const auto& [k, v] : attrs)
    if (k == name) return &v;
  return nullptr;
}

// The text between "<crs:NAME>" and "</crs:NAME>", or nothing.
std::optional<std::string_view> element(std::string_view text, std::string_view name) {
  // This is a plain text search, not an XML parse. It matches only a bare opening tag with no
  // attributes, then the first closing tag after it.
  std::string open = "<crs:" + std::string(name) + ">";
  std::string close = "</crs:" + std::string(name) + ">";
  auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  auto end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

// A flat tone-curve list from the element's list items; empty when missing or malformed.
Json curve_of(std::string_view text, std::string_view name) {
  // Each item runs up to the next "<rdf:li>" and is cut at its "</rdf:li>". Its comma-separated
  // parts are added in order. Example: "<rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li>" gives
  // [0,0,255,255].
  Json out = Json::array();
  auto inner = element(text, name);
  if (!inner) return out;
  constexpr std::string_view item_open = "<rdf:li>";
  auto pos = inner->find(item_open);
  while (pos != std::string_view::npos) {
    auto start = pos + item_open.size();
    auto next = inner->find(item_open, start);
    std::string_view piece =
        inner->substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    auto close = piece.find("</rdf:li>");
    if (close != std::string_view::npos) piece = piece.substr(0, close);
    // Each part is trimmed before parsing. An empty part, as in "1,,2", fails parse_i64 and
    // empties the whole curve at the next check.
    std::size_t from = 0;
    while (true) {
      auto comma = piece.find(',', from);
      auto part = velmo::text::trim(
          piece.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
      auto v = parse_i64(part);
      if (!v) return Json::array();
      out.push_back(*v);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    pos = next;
  }
  return out;
}

// The JSON form of one attribute value in a Look's parameters.
Json attribute_value(std::string_view name, const std::string& value) {
  // Table_ values are kept as strings exactly as written, even when they look numeric.
  if (starts_with(name, "Table_")) return value;
  if (value == "True") return true;
  if (value == "False") return false;
  // To count as numeric, the value may have leading signs, then only digits and dots, with at
  // least one digit. Examples: "12" gives the integer 12, "-0.5" fails parse_i64 and goes to
  // parse_double, and "." stays a string. When both parses fail, the string is kept.
  std::string_view rest = value;
  while (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  bool numeric = !rest.empty();
  bool digit = false;
  for (char c : rest) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.')
      numeric = false;
  }
  if (numeric && digit) {
    if (auto i = parse_i64(value)) return *i;
    if (auto d = velmo::numbers::parse_double(value)) return *d;
  }
  return value;
}

// Attributes that describe the preset rather than the look it applies.
constexpr std::string_view NOT_PARAMETERS[] = {
    "UUID",           "Cluster",
    "Version",        "Copyright",
    "PresetType",     "ContactInfo",
    "HasSettings",    "SupportsColor",
    "ShowInPresets",  "SupportsAmount",
    "ProcessVersion", "RequiresRGBTables",
    "SupportsMonochrome", "ShowInQuickActions",
    "SupportsSceneReferred", "SupportsOutputReferred",
    "CameraModelRestriction", "SupportsHighDynamicRange",
    "SupportsNormalDynamicRange",
};

bool is_parameter(std::string_view name) {
  return std::find(std::begin(NOT_PARAMETERS), std::end(NOT_PARAMETERS), name) ==
         std::end(NOT_PARAMETERS);
}

// Guards dirs_override. use_dirs writes it, and installed reads it once, inside its one-time
// initialiser.
std::mutex dirs_mutex;
// When set, this list takes the place of default_dirs for the single scan done by installed. A
// value set after that scan has no effect.
std::optional<std::vector<Dir>> dirs_override;

// A name's stem and number when it ends in a space and ASCII digits that fit 32 bits.
struct Numbered {
  std::string_view stem;
  std::uint32_t number = 0;
  std::size_t digits = 0;
};

// The ASCII-digit loop refuses signs and other characters that from_chars might accept. A tail too
// large for 32 bits, such as "Shot 99999999999", gets an error from from_chars and gives nothing.
std::optional<Numbered> numbered(std::string_view name) {
  auto space = name.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto tail = name.substr(space + 1);
  if (tail.empty()) return std::nullopt;
  for (char c : tail)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t n = 0;
  auto [ptr, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
  if (ec != std::errc() || ptr != tail.data() + tail.size()) return std::nullopt;
  return Numbered{name.substr(0, space), n, tail.size()};
}

// Left-pads with zeros to the given width: padded(7, 3) is "007". A wider number is left alone:
// padded(1000, 3) is "1000".
std::string padded(std::uint32_t n, std::size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

using velmo::text::join;

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Folders and scanning
//-----------------------------------------------------------------------------------------------

bool Profile::offered() const {
  // Only profiles passing this test are listed or matched by find. find explains which of the
  // three conditions failed.
  return scene_referred && !camera_restriction && !gain_table_map;
}

// The order matters. scan keeps the first profile seen for each UUID, so a UUID in the bundled
// folder hides any copy in the two support-folder locations.
std::vector<Dir> default_dirs(const std::optional<fs::path>& support) {
  std::vector<Dir> dirs{{fs::path(ADOBE_DIR), Source::Adobe}};
  if (support) {
    dirs.push_back({*support / "Adobe" / "CameraRaw" / "Settings", Source::Photographer});
    dirs.push_back({*support / "Adobe" / "CameraRaw" / "ImportedSettings", Source::Photographer});
  }
  return dirs;
}

std::vector<Dir> default_dirs() {
  // When application_support gives nothing, only the bundled folder is scanned.
  auto support = bridge_client::portfile::application_support();
  return default_dirs(support ? std::optional<fs::path>(*support) : std::nullopt);
}

// A depth-first walk using an explicit stack instead of recursion. The result order follows
// readdir, which is why scan sorts it.
std::vector<fs::path> walk(const fs::path& dir) {
  // A failed read of a folder's next entry loses that entry only: the next read goes on after
  // it. A folder whose reads keep failing is left after this many in a row.
  constexpr int max_failed_reads = 8;
  std::vector<fs::path> out;
  std::vector<fs::path> pending{dir};
  while (!pending.empty()) {
    fs::path current = std::move(pending.back());
    pending.pop_back();
    DIR* folder = ::opendir(current.c_str());
    if (folder == nullptr) continue;
    int failed = 0;
    for (;;) {
      // readdir returns null both at the end and on an error, so errno is cleared first and is the
      // only way to tell the two apart.
      errno = 0;
      const dirent* e = ::readdir(folder);
      if (e == nullptr) {
        // The counter is reset on each successful read, so only consecutive failures count toward
        // the limit.
        if (errno != 0 && ++failed < max_failed_reads) continue;
        break;
      }
      failed = 0;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      fs::path path = current / name;
      // Real folders are entered; links to folders are not, so a link back into a scanned
      // folder cannot repeat the walk.
      struct stat own {};
      // lstat describes the entry itself. A link to a folder is not S_ISDIR here, and the stat
      // below follows it to a folder, which is not regular, so it is skipped. A link to a regular
      // file passes and is kept.
      if (::lstat(path.c_str(), &own) != 0) continue;
      if (S_ISDIR(own.st_mode)) {
        pending.push_back(std::move(path));
        continue;
      }
      struct stat target {};
      if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
      // The extension is lowercased, so ".XMP" and ".Xmp" are kept too.
      std::string ext = path.extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (ext == ".xmp") out.push_back(std::move(path));
    }
    ::closedir(folder);
  }
  return out;
}

// Files that cannot be read or parsed are skipped without a trace. The final sort is stable, so
// entries with equal keys keep the order in which they were scanned.
std::vector<Profile> scan(const std::vector<Dir>& dirs) {
  std::vector<Profile> list;
  std::unordered_set<std::string> uuids;
  for (const auto& dir : dirs) {
    auto files = walk(dir.path);
    // Sorting the paths makes the choice of winner among duplicate UUIDs inside one folder tree
    // independent of readdir order.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      auto text = read_text(file);
      if (!text) continue;
      auto profile = parse(*text, file, dir.source);
      if (!profile) continue;
      // When a UUID is already taken, the later profile is dropped, whatever its content.
      if (!uuids.insert(profile->uuid).second) continue;
      list.push_back(std::move(*profile));
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const Profile& a, const Profile& b) {
    if (a.source != b.source) return a.source < b.source;
    if (a.group != b.group) return a.group < b.group;
    return a.name < b.name;
  });
  return list;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Parsing a profile
//-----------------------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> attributes(std::string_view text) {
  // Only the first rdf:Description start tag is read, up to its first '>'. Example:
  // `crs:PresetType="Look"` gives the pair ("PresetType", "Look").
  std::vector<std::pair<std::string, std::string>> out;
  constexpr std::string_view open = "<rdf:Description";
  auto start = text.find(open);
  if (start == std::string_view::npos) return out;
  start += open.size();
  auto end = text.find('>', start);
  std::string_view tag =
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  std::size_t pos = 0;
  while (true) {
    // Each round finds the next "crs:", then the `="` after it, then the closing quote. The
    // trimmed text between "crs:" and `="` is the name.
    auto prefix = tag.find("crs:", pos);
    if (prefix == std::string_view::npos) break;
    auto eq = tag.find("=\"", prefix + 4);
    if (eq == std::string_view::npos) break;
    auto value_start = eq + 2;
    auto quote = tag.find('"', value_start);
    if (quote == std::string_view::npos) break;
    auto name = velmo::text::trim(tag.substr(prefix + 4, eq - prefix - 4));
    // pos moves past the value before the name check, so a skipped name does not stop the scan and
    // text inside a value is never taken as a new attribute.
    pos = quote + 1;
    bool plain = std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!plain) continue;
    // Values are unescaped. Repeated names are all kept in order, and first_attribute returns the
    // first.
    out.emplace_back(std::string(name), unescape(tag.substr(value_start, quote - value_start)));
  }
  return out;
}

// Returns the first list item of the element. Example: `<rdf:li
// xml:lang="x-default">Vivid</rdf:li>` gives "Vivid".
std::optional<std::string> alt_text(std::string_view text, std::string_view name) {
  auto inner = element(text, name);
  if (!inner) return std::nullopt;
  auto item = inner->find("<rdf:li");
  if (item == std::string_view::npos) return std::nullopt;
  auto gt = inner->find('>', item);
  if (gt == std::string_view::npos) return std::nullopt;
  // gt lies at least seven characters past item, so gt - 1 is in range. A self-closing `<rdf:li/>`
  // gives an empty string rather than nothing.
  if ((*inner)[gt - 1] == '/') return std::string();
  auto close = inner->find("</rdf:li>", gt + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return unescape(velmo::text::trim(inner->substr(gt + 1, close - gt - 1)));
}

// Example: "a &amp; b &bogus; c" gives "a & b &bogus; c". An unknown entity is copied as it
// stands, and an "&" with no later ";" copies the rest unchanged.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    auto amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, amp - pos);
    auto semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      out += text.substr(amp);
      break;
    }
    if (auto ch = entity(text.substr(amp + 1, semi - amp - 1)))
      out += *ch;
    else
      out += text.substr(amp, semi - amp + 1);
    // Scanning resumes after the semicolon, so output is never scanned again: "&amp;lt;" becomes
    // "&lt;", not "<".
    pos = semi + 1;
  }
  return out;
}

// A profile needs PresetType "Look", a non-empty Name and a UUID. Without any of these, the result
// is nothing.
std::optional<Profile> parse(std::string_view text, const fs::path& path, Source source) {
  auto attrs = attributes(text);
  auto attr = [&](std::string_view name) { return first_attribute(attrs, name); };
  const std::string* preset = attr("PresetType");
  if (preset == nullptr || *preset != "Look") return std::nullopt;
  auto name = alt_text(text, "Name");
  if (!name || name->empty()) return std::nullopt;
  const std::string* uuid = attr("UUID");
  if (uuid == nullptr) return std::nullopt;

  Profile p;
  p.name = std::move(*name);
  p.group = alt_text(text, "Group").value_or(std::string());
  p.uuid = *uuid;
  p.path = path;
  // An empty CameraModelRestriction counts as no restriction.
  if (const std::string* camera = attr("CameraModelRestriction"); camera && !camera->empty())
    p.camera_restriction = *camera;
  p.source = source;
  const std::string* grey = attr("ConvertToGrayscale");
  p.monochrome = grey != nullptr && *grey == "True";
  const std::string* amount = attr("SupportsAmount");
  p.supports_amount = amount != nullptr && *amount == "True";
  const std::string* scene = attr("SupportsSceneReferred");
  // scene_referred defaults to true and is false only for the exact text "False". monochrome and
  // supports_amount are true only for the exact text "True".
  p.scene_referred = scene == nullptr || *scene != "False";
  // Only the presence of the attribute counts; its value is not read.
  p.gain_table_map = attr("ProfileGainTableMap") != nullptr;
  return p;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The installed profiles
//-----------------------------------------------------------------------------------------------

const std::vector<Profile>& installed() {
  // A function-local static. It is built once, on the first call, and C++ makes that
  // initialisation thread-safe. Later use_dirs calls do not change it.
  static const std::vector<Profile> list = [] {
    std::vector<Dir> dirs;
    {
      std::lock_guard<std::mutex> lock(dirs_mutex);
      // The folder list is copied under the lock, and the disk walk runs after the lock is
      // released.
      dirs = dirs_override ? *dirs_override : default_dirs();
    }
    return scan(dirs);
  }();
  return list;
}

// To take effect, this must be called before the first call to installed.
void use_dirs(std::vector<Dir> dirs) {
  std::lock_guard<std::mutex> lock(dirs_mutex);
  dirs_override = std::move(dirs);
}

// Matching order: a unique match on the normalized "group/name", then a unique match on the name,
// then an error listing the duplicates. Example: offered "Vivid" profiles in groups A and B make
// "Vivid" ask for the group, while "B/Vivid" matches one.
velmo::Result<const Profile*, std::string> find(const std::vector<Profile>& profiles,
                                                std::string_view name) {
  const std::string q = params::normalize(name);
  std::vector<const Profile*> candidates;
  for (const auto& p : profiles)
    if (p.offered()) candidates.push_back(&p);

  std::vector<const Profile*> by_full;
  for (const auto* p : candidates)
    if (params::normalize(p->group + "/" + p->name) == q) by_full.push_back(p);
  if (by_full.size() == 1) return by_full.front();

  std::vector<const Profile*> by_name;
  for (const auto* p : candidates)
    if (params::normalize(p->name) == q) by_name.push_back(p);
  if (by_name.size() == 1) return by_name.front();
  if (by_name.size() > 1) {
    std::vector<std::string> options;
    for (const auto* p : by_name) options.push_back(velmo::quote::debug(p->group + "/" + p->name));
    return velmo::Err("several profiles are named " + velmo::quote::debug(name) +
                      "; give the group too: " + join(options, ", "));
  }

  // Every offered profile with this name was already in by_name, which is empty here, so any match
  // found now is a profile that is not offered. The reason is chosen in this order: camera
  // restriction, then gain table map, else not scene-referred.
  for (const auto& p : profiles) {
    if (params::normalize(p.name) != q) continue;
    std::string reason;
    if (p.camera_restriction)
      reason = "it is made for one camera model, which Velmo cannot check";
    else if (p.gain_table_map)
      reason = "Adobe's Adaptive profiles use an AI map that Velmo has not tested";
    else
      reason = "it is not for raw files";
    return velmo::Err("the profile " + velmo::quote::debug(name) + " is not offered: " + reason);
  }

  // Words of one character are dropped. A score is the number of query words found inside the
  // normalized name. Example: "warm film" against "film warm 2" scores 2.
  std::vector<std::string> words;
  for (auto word : velmo::text::split_white_space(q))
    if (word.size() > 1) words.emplace_back(word);
  std::vector<std::pair<std::size_t, const Profile*>> scored;
  for (const auto* p : candidates) {
    std::string n = params::normalize(p->name);
    std::size_t score = 0;
    for (const auto& w : words)
      if (n.find(w) != std::string::npos) ++score;
    if (score > 0) scored.emplace_back(score, p);
  }
  // Higher scores come first, and ties go in name order. At most five names are suggested.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->name < b.second->name;
  });
  if (scored.empty())
    return velmo::Err("no profile named " + velmo::quote::debug(name) + " is installed");
  std::vector<std::string> close;
  for (std::size_t i = 0; i < scored.size() && i < 5; ++i) close.push_back(scored[i].second->name);
  return velmo::Err("no profile named " + velmo::quote::debug(name) + "; close names: " +
                    join(close, ", "));
}

// The file is read again at call time, so the scan's text is not reused. A read error names the
// path.
velmo::Result<Json, std::string> look(const Profile& profile, const Json* current_look,
                                      double amount) {
  auto text = read_text(profile.path);
  if (!text)
    return velmo::Err("cannot read the profile " + profile.path.string() + ": " + text.error());
  return look_from(*text, profile, current_look, amount);
}

// The three empty arrays go in first, so an attribute with the same name replaces them. The four
// tone curves are always present and empty when missing, and ToneCurveName2012 defaults to "".
Json look_from(std::string_view text, const Profile& profile, const Json* current_look,
               double amount) {
  auto attrs = attributes(text);
  auto attr = [&](std::string_view name) { return first_attribute(attrs, name); };

  Json params = Json::object();
  params["AILook"] = Json::array();
  params["FilterList"] = Json::array();
  params["PointColors"] = Json::array();
  for (const auto& [name, value] : attrs)
    if (is_parameter(name)) params[name] = attribute_value(name, value);
  for (std::string_view curve :
       {"ToneCurvePV2012", "ToneCurvePV2012Red", "ToneCurvePV2012Green", "ToneCurvePV2012Blue"})
    params[std::string(curve)] = curve_of(text, curve);
  if (!params.contains("ToneCurveName2012")) params["ToneCurveName2012"] = "";

  const Json* current_params = nullptr;
  if (current_look != nullptr && current_look->is_object()) {
    auto it = current_look->find("Parameters");
    if (it != current_look->end() && it->is_object()) current_params = &*it;
  }
  // NOT_PARAMETERS keeps these two keys out of the loop above. They come from the current look's
  // Parameters when present there, otherwise from the preset's attribute text.
  for (std::string_view key : {"ProcessVersion", "Version"}) {
    const std::string k(key);
    if (current_params != nullptr && current_params->contains(k))
      params[k] = (*current_params)[k];
    else if (const std::string* v = attr(key))
      params[k] = *v;
  }

  Json out = Json::object();
  // amount is stored as given.
  out["Amount"] = amount;
  // Cluster is left out when it is missing, empty, or exactly "Adobe".
  if (const std::string* cluster = attr("Cluster"); cluster && !cluster->empty() && *cluster != "Adobe")
    out["Cluster"] = *cluster;
  const std::string* copyright = attr("Copyright");
  out["Copyright"] = copyright ? *copyright : std::string();
  // Group is written as a map from "x-default" to the group name.
  out["Group"] = Json{{"x-default", profile.group}};
  out["Name"] = profile.name;
  out["Parameters"] = std::move(params);
  out["SupportsAmount"] = profile.supports_amount;
  const std::string* mono = attr("SupportsMonochrome");
  // These two flags, like SupportsAmount, are true only for the exact text "True".
  out["SupportsMonochrome"] = mono != nullptr && *mono == "True";
  const std::string* output = attr("SupportsOutputReferred");
  out["SupportsOutputReferred"] = output != nullptr && *output == "True";
  out["UUID"] = profile.uuid;
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Listings
//-----------------------------------------------------------------------------------------------

std::string listing(const std::vector<Profile>& profiles, std::size_t threshold) {
  // Groups are keyed by source and group name and kept in first-seen order. Profiles with no group
  // share the label "(no group)".
  struct GroupNames {
    Source source;
    std::string group;
    std::vector<std::string> names;
  };
  std::vector<GroupNames> groups;
  for (const auto& p : profiles) {
    if (!p.offered()) continue;
    std::string group = p.group.empty() ? "(no group)" : p.group;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const GroupNames& g) {
      return g.source == p.source && g.group == group;
    });
    if (it == groups.end()) {
      groups.push_back({p.source, group, {}});
      it = groups.end() - 1;
    }
    it->names.push_back(p.name);
  }
  // Returned when no profile is offered at all.
  if (groups.empty()) return "No profiles were found on this computer.";

  std::vector<std::string> sections;
  // The Adobe section comes first, then the photographer's. A source with no groups gets no
  // section.
  for (Source source : {Source::Adobe, Source::Photographer}) {
    std::vector<std::string> lines;
    for (auto& g : groups) {
      if (g.source != source) continue;
      std::sort(g.names.begin(), g.names.end());
      // Names are de-duplicated because profiles with different UUIDs can share a name.
      g.names.erase(std::unique(g.names.begin(), g.names.end()), g.names.end());
      // Only the photographer's groups are cut short. Example: with threshold 2 and names [a,b,c],
      // the line is "G (3): a, b, …".
      if (source == Source::Photographer && g.names.size() > threshold) {
        std::vector<std::string> first(g.names.begin(),
                                       g.names.begin() + static_cast<std::ptrdiff_t>(threshold));
        lines.push_back(g.group + " (" + std::to_string(g.names.size()) + "): " + compact(first) +
                        ", \u2026");
      } else {
        lines.push_back(g.group + ": " + compact(g.names));
      }
    }
    if (lines.empty()) continue;
    sections.push_back(std::string(source == Source::Adobe ? "Adobe's:" : "The photographer's:") +
                       " " + join(lines, "; ") + ".");
  }
  return join(sections, "\n");
}

// Collapses runs of three or more consecutive numbered names with the same stem. Example: ["Film
// 1","Film 2","Film 3","Other"] gives "Film 1–3, Other". A run of two is left as two names.
std::string compact(const std::vector<std::string>& names) {
  std::vector<std::string> items;
  std::size_t i = 0;
  while (i < names.size()) {
    auto head = numbered(names[i]);
    std::size_t j = i + 1;
    if (head) {
      std::uint32_t last = head->number;
      while (j < names.size()) {
        auto next = numbered(names[j]);
        // Stopping at UINT32_MAX keeps last + 1 from wrapping to 0. Only the number is compared,
        // so "Roll 9", "Roll 10", "Roll 11" join into one run.
        if (!next || next->stem != head->stem || last == UINT32_MAX || next->number != last + 1)
          break;
        last = next->number;
        ++j;
      }
      if (j - i >= 3) {
        // Both ends are padded to the head's width: "Roll 08", "Roll 09", "Roll 10" give "Roll
        // 08–10".
        items.push_back(std::string(head->stem) + " " + padded(head->number, head->digits) +
                        "\u2013" + padded(last, head->digits));
        i = j;
        continue;
      }
    }
    items.push_back(names[i]);
    ++i;
  }
  return join(items, ", ");
}

}  // namespace velmo_core::profiles
