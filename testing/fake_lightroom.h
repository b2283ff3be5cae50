// Lightroom Classic in memory, behind the Bridge interface, for unit tests of the editor: one
// photo whose develop settings merge on every write, renders drawn from those settings, and the
// reactions a test scripts (an Upright transform that appears after some reads, a lens profile
// filled in, a crop Lightroom moves by itself, AI masks that select something or nothing, writes
// and reads that fail, a write that fails part-way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo_core/bridge.h"

namespace velmo::testing {

class FakeLightroom : public velmo_core::bridge::Bridge {
 public:
  using Json = nlohmann::json;
  using Error = velmo_core::bridge::BridgeError;
  using Render = velmo_core::bridge::Render;
  template <class T>
  using Result = velmo_core::bridge::Result<T>;

  // One call received.
  struct Call {
    std::string method;  // "develop_get", "develop_apply", "render", "preview", ...
    Json settings;       // develop_apply and preview_with: the settings sent
    std::string name;    // develop_apply, update_ai, preview_with: the History step's name
  };

  // A raw photo of 6000x4000 px (id 42) at Lightroom's defaults, without Upright transforms.
  FakeLightroom();

  // What current_photo, and photo for its id, report (with the cropped size of the settings).
  velmo_core::photo::PhotoInfo info;
  // The photo's develop settings.
  Json settings;
  // The metadata reply; nothing makes the call fail.
  std::optional<velmo_core::capture::Metadata> metadata_reply = velmo_core::capture::Metadata{};

  // Runs while a preview (or a preview with settings) is being taken: a test changes the photo
  // in the middle of an operation.
  std::function<void()> while_previewing;

  //---------------------------------------------------------------------------------------------
  // [SECTION] Scripted failures
  //---------------------------------------------------------------------------------------------
  // Calls of the method ("develop_get", "develop_apply", "render", ...) fail `times` times, after
  // `after` more calls of it went through.
  void fail(const std::string& method, Error error, int times = 1, int after = 0);
  // The next write takes the first `keys` settings sent (in key order), then fails.
  void fail_part_way(std::size_t keys, Error error);

  //---------------------------------------------------------------------------------------------
  // [SECTION] Reactions to writes
  //---------------------------------------------------------------------------------------------
  // A write of "PerspectiveUpright" m > 0 makes "UprightTransform_m" appear on the n-th read
  // after it (0: with the write itself; negative: never).
  int upright_after_reads = 0;
  // A write of "LensProfileEnable" 1 fills in these keys (without "LensProfileName": no profile
  // was found for the lens).
  Json lens_profile = Json::object();
  // A write that holds this key makes Lightroom set these crop keys by itself.
  std::string crop_trigger;
  Json crop_reaction = Json::object();
  // Keys Lightroom reports as not applied (and does not take).
  std::vector<std::string> not_applied;
  // Run after every write, for any other reaction.
  std::function<void(Json& settings, const Json& sent)> after_write;
  // Run on every read before it is answered (n counts the reads from 1).
  std::function<void(Json& settings, int n)> on_read;
  // Whether an AI mask component selects something when Lightroom computes it.
  std::function<bool(const Json& component)> ai_selects = [](const Json&) { return true; };
  // A preview rendered with settings leaves them on the photo (also when it then fails).
  bool keeps_preview_settings = false;

  //---------------------------------------------------------------------------------------------
  // [SECTION] Renders
  //---------------------------------------------------------------------------------------------
  // The long edge of drawn renders (kept small: only their shape and tone matter).
  std::uint32_t render_long_edge = 96;
  // Renders and previews handed out before any is drawn.
  std::deque<Result<Render>> scripted_renders;
  // The next renders still show the photo as it was at the render before them.
  int late_redraws = 0;
  // A picture of the settings: shaped like their crop, its grey level set by Exposure and by the
  // exposure of masks that select something.
  Render draw(const Json& settings, bool preview) const;

  //---------------------------------------------------------------------------------------------
  // [SECTION] What was asked
  //---------------------------------------------------------------------------------------------
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> writes() const;  // the develop_apply calls
  std::size_t count(std::string_view method) const;
  std::vector<std::string> methods() const;
  void clear_calls() { calls_.clear(); }

  //---------------------------------------------------------------------------------------------
  // [SECTION] The Bridge
  //---------------------------------------------------------------------------------------------
  Result<velmo_core::photo::PhotoInfo> current_photo() override;
  Result<velmo_core::photo::PhotoInfo> photo(std::int64_t id) override;
  Result<velmo_core::capture::Metadata> metadata(std::int64_t id) override;
  Result<Json> develop_get(std::int64_t id) override;
  Result<velmo_core::bridge::Applied> develop_apply(std::int64_t id, const Json& sent,
                                                    const std::string& history_name) override;
  Result<Render> render(std::int64_t id, std::uint32_t size) override;
  Result<velmo_core::bridge::Duration> update_ai(std::int64_t id, const std::string& history_name) override;
  Result<Render> preview(std::int64_t id, std::uint32_t size) override;
  Result<Render> preview_with(std::int64_t id, const Json& sent, const std::string& history_name,
                              std::uint32_t size) override;

 private:
  std::optional<Error> failure(const std::string& method);
  Result<void> known(std::int64_t id) const;
  velmo_core::photo::PhotoInfo reported() const;
  void write(const Json& sent, std::size_t limit);
  Result<Render> picture(bool preview);

  std::vector<Call> calls_;
  std::map<std::string, std::deque<std::optional<Error>>> failures_;  // nothing: let a call through
  std::optional<std::pair<std::size_t, Error>> part_way_;
  std::optional<std::pair<std::string, int>> upright_pending_;  // key, reads to go
  std::optional<Json> drawn_;  // the settings of the last fresh render
  int reads_ = 0;
  int digests_ = 0;
};

}  // namespace velmo::testing
