// The live bridge: the Bridge over the Velmo plug-in's two sockets, found through its port file,
// with the reply time-outs of each command and the checks of the renders it hands over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/version.h"
#include "bridge_client/client.h"
#include "velmo_core/bridge.h"

namespace velmo_core::bridge {

// The version the window introduces itself with.
inline constexpr const char* kAppVersion = velmo::kVersion;

// The reply time-outs of each command and the window for connecting. The defaults are the
// product's; tests shorten them.
struct Timeouts {
  Duration connect_window = std::chrono::seconds(5);  // port file, sockets and handshake
  Duration socket_connect = std::chrono::seconds(5);  // each socket's connection attempt
  Duration hello = std::chrono::seconds(5);
  Duration query = std::chrono::seconds(5);            // photo.current, photo.metadata, develop.get
  Duration apply = std::chrono::seconds(20);
  Duration update_ai = std::chrono::seconds(60);
  Duration preview = std::chrono::seconds(30);
  Duration export_render = std::chrono::seconds(60);
  Duration develop_preview = std::chrono::seconds(20);
};

class LiveBridge : public Bridge {
 public:
  struct Options {
    velmo::Clock* clock = nullptr;  // null: the system clock; its waits and times are read on it
    Timeouts timeouts;
    // The window's data folder and any other folder of its own files (crop overlays). Renders
    // are never taken from these, nor from the support folder (the port file's) or the default
    // one, which the bridge adds itself.
    std::vector<std::string> own_folders;
  };

  // For that port file, or the default one; nothing is connected yet.
  static Result<LiveBridge> create(std::optional<std::string> path = std::nullopt);
  static Result<LiveBridge> create(std::optional<std::string> path, Options options);

  LiveBridge(LiveBridge&&) noexcept = default;
  LiveBridge& operator=(LiveBridge&&) noexcept = default;

  const std::string& path() const { return path_; }
  bool connected() const { return connection_.has_value(); }

  // One plug-in command: its result object, or the failure.
  Result<Object> call(const std::string& method, const Object& params, Duration timeout);
  // The bytes of the file that "photo.thumbnail" produced (taken and deleted).
  Result<std::string> thumbnail(std::int64_t id, std::uint32_t size, const std::string& source,
                                bool limit, Duration timeout);
  // A usable preview, or the failures of every attempt.
  velmo::Result<Render, std::string> preview_path(std::int64_t id, std::uint32_t size);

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
  LiveBridge(std::string path, Options options);
  Result<void> connect();
  Result<std::string> take(const std::string& path);
  velmo::Clock& clock() const { return *clock_; }

  std::string path_;
  velmo::Clock* clock_;
  Timeouts timeouts_;
  std::vector<std::string> own_folders_;
  std::optional<bridge_client::client::Connection> connection_;
};

// The result object of a response, or the plug-in's failure as "{method}: {message}" with its code.
Result<Object> outcome(const std::string& method, const bridge_client::wire::Response& response);
// Checks, converts to sRGB and scales a delivered preview to the wanted long edge. Everything its
// decoding, conversion and scaling hold at once stays within `limit`; a preview that would need
// more is decoded at a reduced DCT scale still at least as large as the wanted size, or refused.
velmo::Result<Render, std::string> usable_preview(std::string_view bytes, std::uint32_t wanted,
                                                  std::size_t limit = colour::kDecodeLimit);

}  // namespace velmo_core::bridge
