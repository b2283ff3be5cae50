/*
 * Implements the out-of-line parts of the bridge interface: the display label of a render's
 * source, the parsing of a "photo.current" result, and Shared, which forwards each Bridge
 * operation to the single wrapped bridge through `with`. Every forwarded call therefore holds the
 * shared mutex for its whole run, so calls from any thread or any copy of Shared run one at a
 * time.
 */
#include "velmo_core/bridge.h"

namespace velmo_core::bridge {

std::string RenderSource::label() const {
  switch (kind) {
    case Kind::Export: return "export";
    // Shows the size Lightroom delivered, e.g. a 1024 by 683 preview reads "preview (1024x683)";
    // the retried flag does not appear in the label.
    case Kind::Preview: return "preview (" + std::to_string(width) + "x" + std::to_string(height) + ")";
    case Kind::ExportAfterPreview: return "export (preview: " + error + ")";
  }
  // Reached only for a Kind value outside the three enumerators, giving an empty label.
  return {};
}

Result<photo::PhotoInfo> parse_info(const Object& result) {
  auto info = photo::PhotoInfo::from_json(result);
  // A from_json failure becomes a plain error, with no code, prefixed with the operation name.
  if (!info) return velmo::Err(BridgeError::plain("photo.current: unexpected result: " + info.error()));
  return std::move(*info);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Shared
//-----------------------------------------------------------------------------------------------

Shared::Shared(std::unique_ptr<Bridge> bridge) : state_(std::make_shared<State>()) {
  // Shared takes ownership of the bridge; State lives as long as the last copy of Shared.
  state_->bridge = std::move(bridge);
}

Result<photo::PhotoInfo> Shared::current_photo() {
  // Each forwarder blocks until the lock is free, so a slow render delays every other caller; use
  // try_with to avoid waiting.
  return with([](Bridge& b) { return b.current_photo(); });
}
Result<photo::PhotoInfo> Shared::photo(std::int64_t id) {
  return with([&](Bridge& b) { return b.photo(id); });
}
Result<capture::Metadata> Shared::metadata(std::int64_t id) {
  return with([&](Bridge& b) { return b.metadata(id); });
}
Result<Object> Shared::develop_get(std::int64_t id) {
  return with([&](Bridge& b) { return b.develop_get(id); });
}
Result<Applied> Shared::develop_apply(std::int64_t id, const Object& settings,
                                      const std::string& history_name) {
  return with([&](Bridge& b) { return b.develop_apply(id, settings, history_name); });
}
Result<Render> Shared::render(std::int64_t id, std::uint32_t size) {
  return with([&](Bridge& b) { return b.render(id, size); });
}
Result<Duration> Shared::update_ai(std::int64_t id, const std::string& history_name) {
  return with([&](Bridge& b) { return b.update_ai(id, history_name); });
}
Result<Render> Shared::preview(std::int64_t id, std::uint32_t size) {
  return with([&](Bridge& b) { return b.preview(id, size); });
}
Result<Render> Shared::preview_with(std::int64_t id, const Object& settings,
                                    const std::string& history_name, std::uint32_t size) {
  return with([&](Bridge& b) { return b.preview_with(id, settings, history_name, size); });
}

}  // namespace velmo_core::bridge
