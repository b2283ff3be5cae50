// Lightroom Classic as typed operations on a photo: the Bridge interface with its records and
// errors, and the locked handle that every thread shares. The bridge that speaks to the Velmo
// plug-in is LiveBridge (live_bridge.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "velmo_core/capture.h"
#include "velmo_core/colour.h"
#include "velmo_core/photo.h"

namespace velmo_core::bridge {

using Duration = velmo::Clock::Duration;
using Object = nlohmann::json;

struct BridgeError {
  std::string message;
  std::optional<std::string> code;

  static BridgeError plain(std::string message) { return {std::move(message), std::nullopt}; }
  static BridgeError coded(std::string code, std::string message) {
    return {std::move(message), std::move(code)};
  }
  // "{code}: {message}", or the message alone.
  std::string to_string() const { return code ? *code + ": " + message : message; }
  bool operator==(const BridgeError&) const = default;
};

template <class T>
using Result = velmo::Result<T, BridgeError>;

struct RenderSource {
  enum class Kind { Export, Preview, ExportAfterPreview };
  Kind kind = Kind::Export;
  std::uint32_t width = 0;   // Preview: as Lightroom delivered it
  std::uint32_t height = 0;
  bool retried = false;      // Preview: from the smaller second request, still big enough
  std::string error;         // ExportAfterPreview: why no preview

  static RenderSource exported() { return {}; }
  static RenderSource preview(std::uint32_t w, std::uint32_t h, bool retried = false) {
    return {Kind::Preview, w, h, retried, {}};
  }
  static RenderSource export_after_preview(std::string error) {
    return {Kind::ExportAfterPreview, 0, 0, false, std::move(error)};
  }
  std::string label() const;
  bool operator==(const RenderSource&) const = default;
};

// A rendered JPEG of the photo in sRGB.
struct Render {
  std::string jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Duration elapsed{};
  RenderSource source;
  colour::Colour colour;
};

struct Applied {
  Object values = Object::object();
  std::vector<std::string> missing;
  Duration elapsed{};
};

class Bridge {
 public:
  virtual ~Bridge() = default;
  virtual Result<photo::PhotoInfo> current_photo() = 0;
  virtual Result<photo::PhotoInfo> photo(std::int64_t id) = 0;
  virtual Result<capture::Metadata> metadata(std::int64_t id) = 0;
  virtual Result<Object> develop_get(std::int64_t id) = 0;
  virtual Result<Applied> develop_apply(std::int64_t id, const Object& settings,
                                        const std::string& history_name) = 0;
  virtual Result<Render> render(std::int64_t id, std::uint32_t size) = 0;
  virtual Result<Duration> update_ai(std::int64_t id, const std::string& history_name) = 0;
  virtual Result<Render> preview(std::int64_t id, std::uint32_t size) = 0;
  virtual Result<Render> preview_with(std::int64_t id, const Object& settings,
                                      const std::string& history_name, std::uint32_t size) = 0;
};

// The locked handle to the one bridge; copies share it.
class Shared : public Bridge {
 public:
  explicit Shared(std::unique_ptr<Bridge> bridge);

  // Runs the action on the bridge under the lock, waiting for it as long as needed.
  template <class F>
  auto with(F&& action) -> decltype(action(std::declval<Bridge&>())) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return action(*state_->bridge);
  }
  // Runs the action only if the bridge is free at once; nothing means busy.
  template <class F>
  auto try_with(F&& action) -> std::optional<decltype(action(std::declval<Bridge&>()))> {
    std::unique_lock<std::mutex> lock(state_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return action(*state_->bridge);
  }

  Result<photo::PhotoInfo> current_photo() override;
  Result<photo::PhotoInfo> photo(std::int64_t id) override;
  Result<capture::Metadata> metadata(std::int64_t id) override;
  Result<Object> develop_get(std::int64_t id) override;
  Result<Applied> develop_apply(std::int64_t id, const Object& settings,
                                const std::string& history_name) override;
  Result<Render> render(std::int64_t id, std::uint32_t size) override;
  Result<Duration> update_ai(std::int64_t id, const std::string& history_name) override;
  Result<Render> preview(std::int64_t id, std::uint32_t size) override;
  Result<Render> preview_with(std::int64_t id, const Object& settings,
                              const std::string& history_name, std::uint32_t size) override;

 private:
  struct State {
    std::mutex mutex;
    std::unique_ptr<Bridge> bridge;
  };
  std::shared_ptr<State> state_;
};

// The PhotoInfo of a "photo.current" result.
Result<photo::PhotoInfo> parse_info(const Object& result);

}  // namespace velmo_core::bridge
