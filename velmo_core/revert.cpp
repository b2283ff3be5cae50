/*
 * Keeps a per-photo journal of edit steps in a folder under data_dir/photos, named from the
 * photo's uuid. The folder holds a journal.json index plus numbered dumps: settings before and
 * after a step, and a JPEG render. JournalFile parses the index strictly, field by field, and
 * writes it back in a fixed order. Each Journal method that records something writes its data file
 * first, then updates the in-memory index and saves it; if the save fails, the in-memory change is
 * undone. The second half compares settings objects with number tolerance and empty-container
 * rules. It splits analysis-derived keys from real differences and builds the stages and notes of
 * a restore plan.
 */
#include "velmo_core/revert.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"
#include "base/json.h"
#include "velmo_core/util.h"

namespace velmo_core::revert {
namespace {

// A cap of 64 MiB on any file read, passed to read_all.
constexpr std::size_t kMaxFileBytes = std::size_t(64) << 20;

std::string wrong(const std::string& key, const char* expected, const Json& got) {
  return "invalid type for \"" + key + "\": " + velmo::json::kind_name(got) + ", expected " + expected;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Accepts only integer JSON numbers from 0 to 4294967295. A negative signed value, a value above
// that range, or a float such as 1.0 (not an integer number) each give the wrong-type error.
Result<std::uint32_t> read_u32(const Json& object, const std::string& key) {
  const Json* v = member(object, key);
  if (!v) return velmo::Err("missing field \"" + key + "\"");
  if (!v->is_number_integer() || (!v->is_number_unsigned() && v->get<std::int64_t>() < 0) ||
      v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return velmo::Err(wrong(key, "an unsigned 32-bit integer", *v));
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

Result<std::string> read_text(const Json& object, const std::string& key) {
  const Json* v = member(object, key);
  if (!v) return velmo::Err("missing field \"" + key + "\"");
  if (!v->is_string()) return velmo::Err(wrong(key, "a string", *v));
  return v->get<std::string>();
}

// An absent key and an explicit null both read as an empty optional. Any other non-string value is
// an error.
Result<std::optional<std::string>> read_optional_text(const Json& object, const std::string& key) {
  const Json* v = member(object, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return velmo::Err(wrong(key, "a string or null", *v));
  return std::optional<std::string>(v->get<std::string>());
}

// A name of a file inside the journal's folder, checked as the session log checks its image
// names: relative, and without "..".
bool plain_name(const std::string& name) {
  // Rejects empty names, absolute paths, names with any "..", even inside a name such as "a..b",
  // and names with an embedded NUL.
  return !name.empty() && name.front() != '/' && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// An earlier read error passes through unchanged, so callers can chain this check onto read_text.
Result<std::string> checked_name(Result<std::string> name, const std::string& key) {
  if (!name) return name;
  if (!plain_name(*name))
    return velmo::Err("\"" + key + "\": the file name " + velmo::json::dump(Json(*name)) +
                      " is not inside the journal's folder");
  return name;
}

// Fields are read in order: n, name, at, photo_id, before, after, render, sent. The first failure
// is the error returned.
Result<Step> parse_step(const Json& v) {
  if (!v.is_object()) return velmo::Err("expected an object, found " + velmo::json::kind_name(v));
  Step step;
  auto n = read_u32(v, "n");
  if (!n) return velmo::Err(n.error());
  step.n = *n;
  auto name = read_text(v, "name");
  if (!name) return velmo::Err(name.error());
  step.name = std::move(*name);
  auto at = read_text(v, "at");
  if (!at) return velmo::Err(at.error());
  step.at = std::move(*at);
  const Json* id = member(v, "photo_id");
  if (!id) return velmo::Err(std::string("missing field \"photo_id\""));
  // photo_id may be negative. Unsigned values above the int64 maximum are refused, because they
  // would not fit the signed field.
  if (!id->is_number_integer() ||
      (id->is_number_unsigned() &&
       id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
    return velmo::Err(wrong("photo_id", "a signed 64-bit integer", *id));
  step.photo_id = id->get<std::int64_t>();
  auto before = checked_name(read_text(v, "before"), "before");
  if (!before) return velmo::Err(before.error());
  step.before = std::move(*before);
  // after and render are optional, but when present they pass the same name check as before.
  for (auto [key, field] : {std::pair{"after", &step.after}, std::pair{"render", &step.render}}) {
    auto text = read_optional_text(v, key);
    if (!text) return velmo::Err(text.error());
    if (*text && !plain_name(**text))
      return velmo::Err("\"" + std::string(key) + "\": the file name " + velmo::json::dump(Json(**text)) +
                        " is not inside the journal's folder");
    *field = std::move(*text);
  }
  const Json* sent = member(v, "sent");
  if (!sent) return velmo::Err(std::string("missing field \"sent\""));
  if (!sent->is_object()) return velmo::Err(wrong("sent", "an object", *sent));
  step.sent = *sent;
  return step;
}

// The settings sent without the Look's "Table_" parameters.
Json without_tables(const Json& sent) {
  Json copy = sent;
  if (!copy.is_object()) return copy;
  auto look = copy.find("Look");
  if (look == copy.end() || !look->is_object()) return copy;
  auto parameters = look->find("Parameters");
  if (parameters == look->end() || !parameters->is_object()) return copy;
  for (auto it = parameters->begin(); it != parameters->end();) {
    if (it.key().rfind("Table_", 0) == 0)
      it = parameters->erase(it);
    else
      ++it;
  }
  return copy;
}

// Reads a whole file; ENOENT as the error number when it does not exist.
velmo::Result<std::string, std::pair<int, std::string>> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return velmo::Err(std::pair{err, "cannot read " + path + ": " + std::strerror(err)});
  }
  auto bytes = velmo::files::read_all(fd, kMaxFileBytes);
  ::close(fd);
  if (!bytes) return velmo::Err(std::pair{bytes.error(), "cannot read " + path + ": " + std::strerror(bytes.error())});
  return std::move(*bytes);
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] The index
//-----------------------------------------------------------------------------------------------

Result<JournalFile> JournalFile::parse(std::string_view text) {
  // Parsing uses the Repeated::Refuse mode, as load_dump does. A missing made_masks member, or a
  // null one, leaves the mask list empty.
  auto parsed = velmo::json::parse(text, velmo::json::Repeated::Refuse);
  if (!parsed) return velmo::Err(parsed.error());
  const Json& v = *parsed;
  if (!v.is_object()) return velmo::Err("expected an object, found " + velmo::json::kind_name(v));
  JournalFile file;
  auto uuid = read_text(v, "uuid");
  if (!uuid) return velmo::Err(uuid.error());
  file.uuid = std::move(*uuid);
  auto next = read_u32(v, "next");
  if (!next) return velmo::Err(next.error());
  file.next = *next;
  const Json* steps = member(v, "steps");
  if (!steps) return velmo::Err(std::string("missing field \"steps\""));
  if (!steps->is_array()) return velmo::Err(wrong("steps", "an array", *steps));
  for (std::size_t i = 0; i < steps->size(); ++i) {
    auto step = parse_step((*steps)[i]);
    if (!step) return velmo::Err("steps[" + std::to_string(i) + "]: " + step.error());
    file.steps.push_back(std::move(*step));
  }
  if (const Json* masks = member(v, "made_masks"); masks && !masks->is_null()) {
    if (!masks->is_array()) return velmo::Err(wrong("made_masks", "an array", *masks));
    for (const Json& id : *masks) {
      if (!id.is_string()) return velmo::Err(wrong("made_masks", "an array of strings", id));
      file.made_masks.push_back(id.get<std::string>());
    }
  }
  return file;
}

// Keys are written in a fixed order. after is always written, as null when absent, while render is
// written only when present. Both forms are accepted by parse.
std::string JournalFile::to_json() const {
  velmo::json::Writer w;
  w.begin_object().member("uuid", uuid).member("next", static_cast<std::uint64_t>(next)).key("steps").begin_array();
  for (const Step& s : steps) {
    w.begin_object()
        .member("n", static_cast<std::uint64_t>(s.n))
        .member("name", s.name)
        .member("at", s.at)
        .member("photo_id", static_cast<std::int64_t>(s.photo_id))
        .member("before", s.before)
        .key("after");
    if (s.after)
      w.string(*s.after);
    else
      w.null();
    w.member("sent", s.sent);
    if (s.render) w.member("render", *s.render);
    w.end_object();
  }
  w.end_array().key("made_masks").begin_array();
  for (const std::string& id : made_masks) w.string(id);
  w.end_array().end_object();
  return velmo::json::pretty(w.text());
}

// Keeps only ASCII letters, digits and '-'. For example, "ab/../c" becomes "abc", so the folder
// always sits directly under photos.
std::string folder_name(std::string_view uuid) {
  std::string out;
  for (char c : uuid)
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
  return out;
}

// The number is padded to four digits: step 7 gives "0007" plus the suffix. Larger numbers are
// written in full, and the 16-byte buffer holds any 32-bit value.
std::string file_name(std::uint32_t n, std::string_view suffix) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(n));
  return digits + std::string(suffix);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The journal
//-----------------------------------------------------------------------------------------------

Result<Journal> Journal::open(const std::string& data_dir, const std::string& uuid) {
  // A missing index means a new journal. It takes the given uuid and nothing is written until the
  // first save. Any other read error, or an index that fails to parse, makes open fail.
  Journal journal;
  journal.dir_ = data_dir + "/photos/" + folder_name(uuid);
  const std::string index = journal.dir_ + "/journal.json";
  auto text = read_file(index);
  if (!text) {
    if (text.error().first != ENOENT) return velmo::Err(text.error().second);
    journal.file_.uuid = uuid;
    return journal;
  }
  auto file = JournalFile::parse(*text);
  if (!file) return velmo::Err(index + ": " + file.error());
  journal.file_ = std::move(*file);
  return journal;
}

std::string Journal::path(const std::string& name) const { return dir_ + "/" + name; }

// The folder is created before each write, so a journal opened for a new photo needs no separate
// setup.
Result<void> Journal::save() {
  if (auto made = velmo::files::create_dirs(dir_, 0777); !made) return velmo::Err(made.error());
  auto written = writer_->write(path("journal.json"), file_.to_json());
  if (!written) return velmo::Err(written.error());
  return {};
}

Result<void> Journal::write_dump(const std::string& name, const Json& settings) {
  if (auto made = velmo::files::create_dirs(dir_, 0777); !made) return velmo::Err(made.error());
  auto written = writer_->write(path(name), velmo::json::dump_pretty(settings));
  if (!written) return velmo::Err(written.error());
  return {};
}

// A dump must parse to an object. Errors name the file.
Result<Json> Journal::load_dump(const std::string& name) const {
  const std::string file = path(name);
  auto text = read_file(file);
  if (!text) return velmo::Err(text.error().second);
  auto parsed = velmo::json::parse(*text, velmo::json::Repeated::Refuse);
  if (!parsed) return velmo::Err(file + ": " + parsed.error());
  if (!parsed->is_object()) return velmo::Err(file + ": expected an object, found " + velmo::json::kind_name(*parsed));
  return std::move(*parsed);
}

Result<std::string> Journal::load_render(const std::string& name) const {
  auto bytes = read_file(path(name));
  if (!bytes) return velmo::Err(bytes.error().second);
  return std::move(*bytes);
}

// Numbering starts at 1 when next is 0. The before dump is written first, and next advances before
// the index is saved. A failed save therefore drops the step but leaves its number used and its
// dump on disk. A negative clock is clamped to 0 before formatting the time.
Result<std::uint32_t> Journal::record_before(std::int64_t photo_id, const std::string& name, const Json& before,
                                             const Json& sent) {
  const std::uint32_t n = file_.next == 0 ? 1 : file_.next;
  const std::string before_file = file_name(n, "-before.json");
  if (auto written = write_dump(before_file, before); !written) return velmo::Err(written.error());
  file_.next = n + 1;
  Step step;
  step.n = n;
  step.name = name;
  step.at = util::iso(std::max<std::int64_t>(clock_->unix_seconds(), 0));
  step.photo_id = photo_id;
  step.before = before_file;
  step.sent = without_tables(sent);
  file_.steps.push_back(std::move(step));
  if (auto saved = save(); !saved) {
    // A step the index does not name never reaches Lightroom; its number stays used.
    file_.steps.pop_back();
    return velmo::Err(saved.error());
  }
  return n;
}

// With no steps this does nothing and succeeds. Otherwise the JPEG is stored as the last step's
// render. If the save fails, the previous render name is put back.
Result<void> Journal::record_render(std::string_view jpeg) {
  if (file_.steps.empty()) return {};
  const std::string name = file_name(file_.steps.back().n, "-before.jpg");
  if (auto made = velmo::files::create_dirs(dir_, 0777); !made) return velmo::Err(made.error());
  if (auto written = writer_->write(path(name), jpeg); !written) return velmo::Err(written.error());
  std::optional<std::string> was = std::exchange(file_.steps.back().render, name);
  if (auto saved = save(); !saved) {
    file_.steps.back().render = std::move(was);
    return saved;
  }
  return {};
}

// Like record_render, but the after-settings dump is attached to the last step.
Result<void> Journal::record_after(const Json& settings) {
  if (file_.steps.empty()) return {};
  const std::string name = file_name(file_.steps.back().n, "-after.json");
  if (auto written = write_dump(name, settings); !written) return velmo::Err(written.error());
  std::optional<std::string> was = std::exchange(file_.steps.back().after, name);
  if (auto saved = save(); !saved) {
    file_.steps.back().after = std::move(was);
    return saved;
  }
  return {};
}

// Mask ids already listed are ignored, so the list holds no duplicates.
Result<void> Journal::record_mask(const std::string& id) {
  if (std::find(file_.made_masks.begin(), file_.made_masks.end(), id) != file_.made_masks.end()) return {};
  file_.made_masks.push_back(id);
  if (auto saved = save(); !saved) {
    file_.made_masks.pop_back();
    return saved;
  }
  return {};
}

// The step leaves the index, and the index is saved, before its before dump is unlinked. Calling
// this with no steps just saves the index.
Result<void> Journal::discard_last() {
  if (file_.steps.empty()) return save();
  Step last = std::move(file_.steps.back());
  file_.steps.pop_back();
  if (auto saved = save(); !saved) {
    // The index on disk still lists the step: it keeps its files, and memory keeps the step.
    file_.steps.push_back(std::move(last));
    return saved;
  }
  ::unlink(path(last.before).c_str());
  return {};
}

// Removes the last k steps, or all of them when k is larger than the count, from the index only.
// Their files stay on disk.
Result<void> Journal::pop(std::size_t k) {
  const std::size_t count = std::min(k, file_.steps.size());
  file_.steps.erase(file_.steps.end() - static_cast<std::ptrdiff_t>(count), file_.steps.end());
  return save();
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Comparing settings
//-----------------------------------------------------------------------------------------------

namespace {

// False for a null pointer and for anything other than an empty array or object. An empty string
// is not an empty container.
bool empty_container(const Json* v) { return v && (v->is_array() || v->is_object()) && v->empty(); }

// A Look's "Parameters" without "Table_" entries and without empty strings, arrays and objects.
Json reduced_parameters(const Json& look) {
  // Dropping these entries lets two Looks that differ only in tables or empty values compare as
  // equal.
  Json out = Json::object();
  const Json* parameters = member(look, "Parameters");
  if (!parameters || !parameters->is_object()) return out;
  for (auto it = parameters->begin(); it != parameters->end(); ++it) {
    if (it.key().rfind("Table_", 0) == 0) continue;
    const Json& v = it.value();
    if ((v.is_string() && v.get_ref<const std::string&>().empty()) || empty_container(&v)) continue;
    out[it.key()] = v;
  }
  return out;
}

// A member present in one only, or present in both and not exactly equal.
bool member_differs(const Json& a, const Json& b, const char* key) {
  const Json* x = member(a, key);
  const Json* y = member(b, key);
  if (!x || !y) return (x == nullptr) != (y == nullptr);
  // Compares exactly, unlike same, which allows a small difference between numbers.
  return !velmo::json::strict_equal(*x, *y);
}

// A missing or non-numeric Amount counts as 1.0.
double look_amount(const Json& look) {
  const Json* amount = member(look, "Amount");
  return amount && amount->is_number() ? amount->get<double>() : 1.0;
}

// UUID and Name must match exactly, Amount within 1e-6, and the reduced parameters through
// changed_keys, which recurses into same.
bool looks_differ(const Json& a, const Json& b) {
  if (member_differs(a, b, "UUID") || member_differs(a, b, "Name")) return true;
  if (std::fabs(look_amount(a) - look_amount(b)) > 1e-6) return true;
  return !changed_keys(reduced_parameters(a), reduced_parameters(b)).empty();
}

}  // namespace

// An absent value equals an empty array or object, but not an empty string. Numbers are equal
// within 1e-6, whether integer or float. Arrays compare element by element and objects key by key
// through changed_keys. An array and an object are equal only when both are empty. A number never
// equals a non-number. Anything else uses exact equality.
bool same(const Json* a, const Json* b) {
  if (!a && !b) return true;
  if (!a) return empty_container(b);
  if (!b) return empty_container(a);
  if (a->is_number() && b->is_number()) return std::fabs(a->get<double>() - b->get<double>()) < 1e-6;
  if (a->is_array() && b->is_array()) {
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
      if (!same(&(*a)[i], &(*b)[i])) return false;
    return true;
  }
  if (a->is_object() && b->is_object()) return changed_keys(*a, *b).empty();
  if ((a->is_array() && b->is_object()) || (a->is_object() && b->is_array())) return a->empty() && b->empty();
  if (a->is_number() || b->is_number()) return false;
  return *a == *b;
}

// The key set is the union of both objects' keys, so the result is sorted and holds no duplicates.
// A non-object side adds no keys. "Look" is compared with looks_differ instead of same.
std::vector<std::string> changed_keys(const Json& a, const Json& b) {
  std::set<std::string> keys;
  for (const Json* map : {&a, &b})
    if (map->is_object())
      for (auto it = map->begin(); it != map->end(); ++it) keys.insert(it.key());
  std::vector<std::string> out;
  for (const std::string& key : keys) {
    const Json* x = member(a, key);
    const Json* y = member(b, key);
    const bool differs = key == "Look" && x && y ? looks_differ(*x, *y) : !same(x, y);
    if (differs) out.push_back(key);
  }
  return out;
}

// Each key here is paired with the switch key it depends on.
const std::array<AnalysisKey, 12> ANALYSIS_KEYS{{
    {"UprightTransform_0", "PerspectiveUpright"},
    {"UprightTransform_1", "PerspectiveUpright"},
    {"UprightTransform_2", "PerspectiveUpright"},
    {"UprightTransform_3", "PerspectiveUpright"},
    {"UprightTransform_4", "PerspectiveUpright"},
    {"UprightTransform_5", "PerspectiveUpright"},
    {"LensProfileName", "LensProfileEnable"},
    {"LensProfileDigest", "LensProfileEnable"},
    {"LensProfileFilename", "LensProfileEnable"},
    {"LensProfileIsEmbedded", "LensProfileEnable"},
    {"LensProfileDistortionScale", "LensProfileEnable"},
    {"LensProfileVignettingScale", "LensProfileEnable"},
}};

std::optional<std::string_view> analysis_switch(std::string_view key) {
  for (const AnalysisKey& k : ANALYSIS_KEYS)
    if (k.key == key) return k.switch_key;
  return std::nullopt;
}

// True when the sent settings name either analysis switch.
bool analyses(const Json& sent) {
  return member(sent, "PerspectiveUpright") != nullptr || member(sent, "LensProfileEnable") != nullptr;
}

// A changed key goes to kept when the target lacks it, it is an analysis key, and its switch is
// the same in both. For example, a current LensProfileName absent from the target, with
// LensProfileEnable unchanged, is kept. Every other changed key goes to differ.
Split split_analysis(const Json& target, const Json& current) {
  Split split;
  for (std::string& key : changed_keys(target, current)) {
    const auto switch_key = analysis_switch(key);
    if (!member(target, key) && switch_key &&
        same(member(target, *switch_key), member(current, *switch_key)))
      split.kept.push_back(std::move(key));
    else
      split.differ.push_back(std::move(key));
  }
  return split;
}

// The extended tone-curve stage is added first, and only when the current settings hold an
// extended curve that the before settings lack. It uses before's ToneCurvePV2012, or the identity
// line [0, 0, 255, 255] when before has none.
Plan restore_plan(const Json& before, const Json& current) {
  static constexpr const char* kExtended[] = {"ExtendedToneCurvePV2012", "ExtendedToneCurvePV2012Red",
                                              "ExtendedToneCurvePV2012Green", "ExtendedToneCurvePV2012Blue"};
  auto holds_any = [](const Json& settings) {
    for (const char* key : kExtended)
      if (member(settings, key)) return true;
    return false;
  };
  Plan plan;
  if (holds_any(current) && !holds_any(before)) {
    const Json* curve = member(before, "ToneCurvePV2012");
    plan.stages.push_back(Json{{"ExtendedToneCurvePV2012", curve ? *curve : Json::array({0, 0, 255, 255})}});
  }
  // A before value that is not an object becomes an empty object. MaskGroupBasedCorrections
  // defaults to an empty array, so this stage always names that key.
  Json main = before.is_object() ? before : Json::object();
  if (!main.contains("MaskGroupBasedCorrections")) main["MaskGroupBasedCorrections"] = Json::array();
  plan.stages.push_back(std::move(main));

  if (member(current, "RetouchAreas") && !member(before, "RetouchAreas"))
    plan.notes.emplace_back("spot heals added since cannot be removed this way; delete them in LrC's Remove tool");
  // Keys that current has and before lacks are listed, except mask groups, spot heals, analysis
  // keys and any ExtendedToneCurve key, since those are covered by the stages or notes above. The
  // same list becomes plan.left.
  std::vector<std::string> added;
  if (current.is_object())
    for (auto it = current.begin(); it != current.end(); ++it) {
      const std::string& key = it.key();
      if (member(before, key) || key == "MaskGroupBasedCorrections" || key == "RetouchAreas" ||
          analysis_switch(key) || key.rfind("ExtendedToneCurve", 0) == 0)
        continue;
      added.push_back(key);
    }
  if (!added.empty()) {
    std::string note = "keys added since that a restore leaves as they are: ";
    for (std::size_t i = 0; i < added.size(); ++i) note += (i ? ", " : "") + added[i];
    plan.notes.push_back(std::move(note));
  }
  plan.left = std::move(added);
  return plan;
}

}  // namespace velmo_core::revert
