/*
 * FakeLightroom answers each Bridge call from one in-memory photo. Each Bridge method first
 * records the call, then takes the next entry of that method's failure queue, then checks the id,
 * and only then acts. Writes merge into the settings through write(), which runs the scripted
 * reactions only when the whole write went in. Renders come from picture(): scripted ones first,
 * then late redraws of the settings kept at the last fresh render, else a fresh drawing. The
 * reported photo info carries a cropped size computed from the current crop keys.
 */
#include "testing/fake_lightroom.h"

#include <algorithm>
#include <cmath>

#include "testing/test_images.h"
#include "velmo_core/crop.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Gives null rather than throwing, both for a value that is not an object and for a missing key.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing or non-numeric value gives the fallback: a string "0.5" yields `otherwise`, not 0.5.
double number(const Json& object, std::string_view key, double otherwise) {
  const Json* v = member(object, key);
  return v && v->is_number() ? v->get<double>() : otherwise;
}

std::uint8_t orientation_code(const Json& settings) {
  const Json* v = member(settings, "orientation");
  if (!v || !v->is_string()) return 0;
  const std::string& text = v->get_ref<const std::string&>();
  // Any other string, a non-string value or a missing key gives 0.
  return text == "BC" ? 1 : text == "CD" ? 2 : text == "DA" ? 3 : 0;
}

// A mask shows when some part of it that adds to the selection is not left to Lightroom's AI, or
// was computed by it.
bool mask_shows(const Json& correction) {
  // Only an explicit false hides the mask; a missing or non-boolean CorrectionActive leaves it
  // active.
  if (const Json* active = member(correction, "CorrectionActive"); active && active->is_boolean() && !active->get<bool>())
    return false;
  const Json* components = member(correction, "CorrectionMasks");
  if (!components || !components->is_array()) return false;
  for (const Json& c : *components) {
    // A component without MaskBlendMode reads as 0 and is counted.
    if (number(c, "MaskBlendMode", 0) == 1) continue;
    const Json* what = member(c, "What");
    // The first component that is not an image mask (or has no string What) shows at once; an
    // image mask shows only once it has a MaskDigest.
    if (!what || !what->is_string() || *what != "Mask/Image" || member(c, "MaskDigest")) return true;
  }
  // Also the answer for an empty component list.
  return false;
}

}  // namespace

FakeLightroom::FakeLightroom() {
  info.photo_id = 42;
  info.uuid = "5A1E7C9E-0042-4C8B-9F00-00000000FA4E";
  info.file_name = "IMG_0042.CR3";
  info.file_format = "RAW";
  info.dimensions = velmo_core::photo::Size{6000, 4000};
  // Starts from the raw defaults, dereferenced.
  settings = *velmo_core::photo::defaults::RAW;
  // Drops UprightTransform_0 to _5, so that an Upright write is what makes such a key appear.
  for (int i = 0; i <= 5; ++i) settings.erase("UprightTransform_" + std::to_string(i));
}

// Queues are per method, and a new call appends behind entries still queued. fail("render", e, 2,
// 1) queues [let through, e, e]: the next render succeeds, the two after it fail, later ones
// succeed.
void FakeLightroom::fail(const std::string& method, Error error, int times, int after) {
  auto& queue = failures_[method];
  for (int i = 0; i < after; ++i) queue.push_back(std::nullopt);
  for (int i = 0; i < times; ++i) queue.push_back(error);
}

// Only one part-way failure is held; a second call replaces the first.
void FakeLightroom::fail_part_way(std::size_t keys, Error error) { part_way_ = std::pair{keys, std::move(error)}; }

// Each call pops one entry; an empty queue and a let-through entry both give nullopt.
std::optional<FakeLightroom::Error> FakeLightroom::failure(const std::string& method) {
  auto it = failures_.find(method);
  if (it == failures_.end() || it->second.empty()) return std::nullopt;
  std::optional<Error> e = std::move(it->second.front());
  it->second.pop_front();
  return e;
}

FakeLightroom::Result<void> FakeLightroom::known(std::int64_t id) const {
  // Only the one photo's id exists; any other id gets a coded NOT_FOUND error.
  if (id != info.photo_id) return velmo::Err(Error::coded("NOT_FOUND", "no photo with id " + std::to_string(id)));
  return {};
}

std::vector<FakeLightroom::Call> FakeLightroom::writes() const {
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.method == "develop_apply") out.push_back(c);
  return out;
}

std::size_t FakeLightroom::count(std::string_view method) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.method == method; }));
}

std::vector<std::string> FakeLightroom::methods() const {
  std::vector<std::string> out;
  for (const Call& c : calls_) out.push_back(c.method);
  return out;
}

FakeLightroom::Render FakeLightroom::draw(const Json& shown, bool preview) const {
  // Falls back to 3000x2000 when the info has no dimensions.
  std::uint32_t width = info.dimensions ? info.dimensions->width : 3000;
  std::uint32_t height = info.dimensions ? info.dimensions->height : 2000;
  const velmo_core::crop::Geometry geometry{0, 0, 1, 1, 0, width, height, orientation_code(shown)};
  const velmo_core::photo::Crop crop{number(shown, "CropLeft", 0), number(shown, "CropTop", 0),
                                     number(shown, "CropRight", 1), number(shown, "CropBottom", 1),
                                     number(shown, "CropAngle", 0)};
  std::tie(width, height) = velmo_core::crop::cropped_size(crop, geometry);
  // The 1u in the max keeps a zero-sized crop from dividing by zero. Where cropped_size gives
  // 6000x4000, the scale is 96/6000 = 0.016 and the render is 96x64.
  const double scale = static_cast<double>(render_long_edge) / std::max({width, height, 1u});
  // Each side is rounded and kept at least 1 px.
  const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(width * scale)));
  const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(height * scale)));

  // Grey is 110 at Exposure 0 and moves 40 per stop: Exposure 0.5 gives 130, and each showing mask
  // adds 40 times its LocalExposure2012.
  double level = 110 + 40 * number(shown, "Exposure2012", 0);
  if (const Json* masks = member(shown, "MaskGroupBasedCorrections"); masks && masks->is_array())
    for (const Json& correction : *masks)
      if (mask_shows(correction)) level += 40 * number(correction, "LocalExposure2012", 0);
  // Clamped to a byte: Exposure 4 would give 270 and draws 255.
  const auto grey = static_cast<std::uint8_t>(std::clamp(std::lround(level), 0L, 255L));

  Render r;
  r.jpeg = images::jpeg(images::flat(w, h, grey, grey, grey));
  r.width = w;
  r.height = h;
  r.elapsed = 40ms;
  // A preview records its drawn size; a render is marked as exported.
  r.source = preview ? velmo_core::bridge::RenderSource::preview(w, h) : velmo_core::bridge::RenderSource::exported();
  return r;
}

FakeLightroom::Result<FakeLightroom::Render> FakeLightroom::picture(bool preview) {
  // A scripted entry, an error included, is handed out as it is and leaves drawn_ unchanged.
  if (!scripted_renders.empty()) {
    auto next = std::move(scripted_renders.front());
    scripted_renders.pop_front();
    return next;
  }
  // Late redraws need an earlier fresh render; each one used counts down by one.
  if (late_redraws > 0 && drawn_) {
    --late_redraws;
    return draw(*drawn_, preview);
  }
  // Kept so that later late redraws show this state.
  drawn_ = settings;
  return draw(settings, preview);
}

void FakeLightroom::write(const Json& sent, std::size_t limit) {
  std::size_t taken = 0;
  // Keys go in the JSON object's iteration order, and a skipped not-applied key still counts
  // toward the limit: with limit 2 and keys A, B, C where B is not applied, only A is written.
  for (auto it = sent.begin(); it != sent.end() && taken < limit; ++it, ++taken) {
    if (std::find(not_applied.begin(), not_applied.end(), it.key()) != not_applied.end()) continue;
    settings[it.key()] = it.value();
  }
  // A limit at or above the key count takes every key, so the reactions run.
  if (taken < sent.size()) return;  // a write that broke off has no reactions

  // Only a positive integer value triggers; a float or 0 does nothing.
  if (const Json* upright = member(sent, "PerspectiveUpright"); upright && upright->is_number_integer() &&
                                                                 upright->get<std::int64_t>() > 0) {
    const std::string key = "UprightTransform_" + std::to_string(upright->get<std::int64_t>());
    // A positive count replaces any transform still pending from an earlier write.
    if (upright_after_reads == 0)
      settings[key] = "1,0,0,0,1,0,0,0,1";
    else if (upright_after_reads > 0)
      upright_pending_ = std::pair{key, upright_after_reads};
  }
  if (const Json* lens = member(sent, "LensProfileEnable"); lens && lens->is_number() && lens->get<double>() == 1)
    settings.update(lens_profile);
  // The trigger is the key's presence in the write, whatever its value.
  if (!crop_trigger.empty() && member(sent, crop_trigger)) settings.update(crop_reaction);
  // Runs last, so it sees the settings with the other reactions already applied.
  if (after_write) after_write(settings, sent);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The Bridge
//-----------------------------------------------------------------------------------------------

velmo_core::photo::PhotoInfo FakeLightroom::reported() const {
  velmo_core::photo::PhotoInfo out = info;
  // Without dimensions the copied info keeps its own cropped size.
  if (out.dimensions) {
    const velmo_core::crop::Geometry geometry{0, 0, 1, 1, 0, out.dimensions->width, out.dimensions->height,
                                              orientation_code(settings)};
    const velmo_core::photo::Crop crop{number(settings, "CropLeft", 0), number(settings, "CropTop", 0),
                                       number(settings, "CropRight", 1), number(settings, "CropBottom", 1),
                                       number(settings, "CropAngle", 0)};
    const auto [w, h] = velmo_core::crop::cropped_size(crop, geometry);
    out.cropped_dimensions = velmo_core::photo::Size{w, h};
  }
  return out;
}

FakeLightroom::Result<velmo_core::photo::PhotoInfo> FakeLightroom::current_photo() {
  // Recorded before the failure check, so failed calls are counted in calls() too.
  calls_.push_back({"current_photo", {}, {}});
  if (auto e = failure("current_photo")) return velmo::Err(*e);
  return reported();
}

FakeLightroom::Result<velmo_core::photo::PhotoInfo> FakeLightroom::photo(std::int64_t id) {
  calls_.push_back({"photo", {}, {}});
  if (auto e = failure("photo")) return velmo::Err(*e);
  // A scripted failure is taken before the id check, so it wins even for an unknown id.
  if (auto k = known(id); !k) return velmo::Err(k.error());
  return reported();
}

FakeLightroom::Result<velmo_core::capture::Metadata> FakeLightroom::metadata(std::int64_t id) {
  calls_.push_back({"metadata", {}, {}});
  if (auto e = failure("metadata")) return velmo::Err(*e);
  if (auto k = known(id); !k) return velmo::Err(k.error());
  // A cleared metadata_reply turns the call into a plain error.
  if (!metadata_reply) return velmo::Err(Error::plain("photo.metadata: no metadata"));
  return *metadata_reply;
}

FakeLightroom::Result<Json> FakeLightroom::develop_get(std::int64_t id) {
  calls_.push_back({"develop_get", {}, {}});
  if (auto e = failure("develop_get")) return velmo::Err(*e);
  if (auto k = known(id); !k) return velmo::Err(k.error());
  // Counts only reads that passed the failure and id checks, so the n passed to on_read skips
  // failed reads.
  ++reads_;
  // With upright_after_reads 1 the first read after the write shows the key; with 2, the second.
  if (upright_pending_ && --upright_pending_->second <= 0) {
    settings[upright_pending_->first] = "1,0,0,0,1,0,0,0,1";
    upright_pending_.reset();
  }
  // Runs before the reply, so its changes are in what this read returns.
  if (on_read) on_read(settings, reads_);
  return settings;
}

FakeLightroom::Result<velmo_core::bridge::Applied> FakeLightroom::develop_apply(std::int64_t id, const Json& sent,
                                                                                const std::string& history_name) {
  calls_.push_back({"develop_apply", sent, history_name});
  if (auto e = failure("develop_apply")) return velmo::Err(*e);
  if (auto k = known(id); !k) return velmo::Err(k.error());
  if (part_way_) {
    auto [keys, error] = std::move(*part_way_);
    // Taken once: the write after this one goes through whole.
    part_way_.reset();
    write(sent, keys);
    return velmo::Err(std::move(error));
  }
  write(sent, sent.size());
  velmo_core::bridge::Applied applied;
  // Each sent key is listed as missing or with the value sent, not with any value a reaction set
  // afterwards.
  for (auto it = sent.begin(); it != sent.end(); ++it) {
    if (std::find(not_applied.begin(), not_applied.end(), it.key()) != not_applied.end())
      applied.missing.push_back(it.key());
    else
      applied.values[it.key()] = it.value();
  }
  applied.elapsed = 120ms;
  return applied;
}

FakeLightroom::Result<FakeLightroom::Render> FakeLightroom::render(std::int64_t id, std::uint32_t) {
  calls_.push_back({"render", {}, {}});
  if (auto e = failure("render")) return velmo::Err(*e);
  if (auto k = known(id); !k) return velmo::Err(k.error());
  return picture(false);
}

FakeLightroom::Result<velmo_core::bridge::Duration> FakeLightroom::update_ai(std::int64_t id,
                                                                             const std::string& history_name) {
  calls_.push_back({"update_ai", {}, history_name});
  if (auto e = failure("update_ai")) return velmo::Err(*e);
  if (auto k = known(id); !k) return velmo::Err(k.error());
  if (Json* masks = settings.contains("MaskGroupBasedCorrections") ? &settings["MaskGroupBasedCorrections"] : nullptr;
      masks && masks->is_array())
    for (Json& correction : *masks) {
      // Skips non-object corrections and those without components.
      if (!correction.is_object() || !correction.contains("CorrectionMasks")) continue;
      for (Json& c : correction["CorrectionMasks"]) {
        const Json* what = member(c, "What");
        // Only image masks still without a digest are computed; earlier digests stay.
        if (!what || *what != "Mask/Image" || member(c, "MaskDigest")) continue;
        // A failed selection gets an ErrorReason and no digest, so it stays hidden in draws and is
        // computed again on the next update.
        if (ai_selects(c))
          c["MaskDigest"] = "DIGEST-" + std::to_string(++digests_);
        else
          c["ErrorReason"] = 1;
      }
    }
  return velmo_core::bridge::Duration(1500ms);
}

FakeLightroom::Result<FakeLightroom::Render> FakeLightroom::preview(std::int64_t id, std::uint32_t) {
  calls_.push_back({"preview", {}, {}});
  // Runs before the failure and id checks, so it runs on failing calls as well.
  if (while_previewing) while_previewing();
  if (auto e = failure("preview")) return velmo::Err(*e);
  if (auto k = known(id); !k) return velmo::Err(k.error());
  return picture(true);
}

FakeLightroom::Result<FakeLightroom::Render> FakeLightroom::preview_with(std::int64_t id, const Json& sent,
                                                                         const std::string& history_name,
                                                                         std::uint32_t) {
  calls_.push_back({"preview_with", sent, history_name});
  if (while_previewing) while_previewing();
  // Unlike the other calls, the id is checked before the scripted failure.
  if (auto k = known(id); !k) return velmo::Err(k.error());
  Json shown = settings;
  shown.update(sent);
  // Set before the failure check, so the settings stay on the photo when the call then fails.
  if (keeps_preview_settings) settings = shown;
  if (auto e = failure("preview_with")) return velmo::Err(*e);
  if (!scripted_renders.empty()) return picture(true);
  // Drawn from the merged settings without updating drawn_, so late redraws ignore previews with
  // settings.
  return draw(shown, true);
}

}  // namespace velmo::testing
