/*
 * Talks to the Lightroom plug-in's bridge over a connection found through a port file, and turns
 * its replies into results, settings and JPEG renders. LiveBridge connects lazily: call() opens
 * the connection on first use through connect(), which reads the port file and says hello, and
 * every public method goes through call(). Renders arrive as files whose paths the bridge returns;
 * take() reads them through preview::take, first_usable() tries the full size and then 512 px, and
 * usable_preview() checks, converts to sRGB and scales each candidate. render() falls back to an
 * export when no preview is usable, and preview_with() also refuses a render that Lightroom made
 * without the settings sent.
 */
#include "velmo_core/live_bridge.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/numbers.h"
#include "base/text.h"
#include "bridge_client/jpeg.h"
#include "bridge_client/portfile.h"
#include "bridge_client/preview.h"

namespace velmo_core::bridge {
namespace {

using bridge_client::client::ClientError;
using velmo::Err;

// Directory part of a path: "/a/b.json" gives "/a", "b.json" gives "." and "/b.json" gives "/".
std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Joins the failed attempts' records with "; " into one message; no records gives an empty string.
std::string join_records(const std::vector<std::string>& records) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += "; ";
    out += records[i];
  }
  return out;
}

// The sizes to ask for: the size, then 512 when the size is larger.
std::vector<std::uint32_t> attempts(std::uint32_t size) {
  if (size > 512) return {size, 512};
  return {size};
}

Object id_params(std::int64_t id) {
  Object p = Object::object();
  p["photoId"] = id;
  return p;
}

// The member `key` when it is an object; an empty object when it is missing or of another type, so
// callers can read it without checks.
Object object_or_empty(const Object& result, const char* key) {
  auto it = result.find(key);
  if (it == result.end() || !it->is_object()) return Object::object();
  return *it;
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Free functions
//-----------------------------------------------------------------------------------------------

Result<Object> outcome(const std::string& method, const bridge_client::wire::Response& response) {
  // An error reply becomes a BridgeError with the reply's code and the method put before its
  // message, as in "develop.apply: ...".
  if (response.ok()) return response.result();
  const auto& e = response.error();
  return Err(BridgeError::coded(e.code, method + ": " + e.message));
}

velmo::Result<Render, std::string> usable_preview(std::string_view bytes, std::uint32_t wanted,
                                                  std::size_t limit) {
  // The size comes from the JPEG header; it is checked against the decoded image further down.
  auto dims = bridge_client::jpeg::dimensions(bytes);
  if (!dims) return Err("not a JPEG (" + std::to_string(bytes.size()) + " bytes)");
  const std::uint32_t W = dims->first, H = dims->second;
  const std::string size = std::to_string(W) + "x" + std::to_string(H);
  // The long edge must reach the wanted size: an 800x600 preview for 1024 fails as "800x600,
  // smaller than 1024 px".
  if (W == 0 || H == 0 || std::max(W, H) < wanted)
    return Err(size + ", smaller than " + std::to_string(wanted) + " px");
  // Only the last 32 bytes are searched for the end-of-image marker, so a file cut short is
  // refused before any decoding.
  std::string_view tail = bytes.size() > 32 ? bytes.substr(bytes.size() - 32) : bytes;
  if (tail.find("\xFF\xD9") == std::string_view::npos)
    return Err(size + " is cut off (no end-of-image marker)");
  // The size the preview is scaled to: the wanted long edge over the whole image's longer side.
  auto scaled = [wanted](colour::Size whole) {
    // For a 6000x4000 image and wanted 1024, the factor is 1024/6000, giving 1024x683 (682.67
    // rounded half away from zero); no side drops below 1.
    const double factor = double(wanted) / double(std::max(whole.width, whole.height));
    auto side = [&](std::uint32_t s) {
      double r = velmo::numbers::round_half_away(factor * s);
      return static_cast<std::uint32_t>(std::max(1.0, r));
    };
    return colour::Size{side(whole.width), side(whole.height)};
  };
  // The colour engine's part of the conversion to sRGB follows the size of the profile. One that
  // cannot be read is reported by the conversion, after the decode.
  std::size_t profile_bytes = 0;
  // A profile that is found adds its size to the conversion estimate; no profile, or one that
  // cannot be read, counts as 0.
  if (auto profile = colour::embedded_profile(bytes, limit); profile && *profile) profile_bytes = (*profile)->size();
  colour::DecodeBudget budget;
  budget.limit = limit;
  budget.at_least = scaled;
  // The pixels, beside them their copy for the conversion to sRGB, then the resize's work and
  // the scaled pixels.
  budget.after = [&](colour::Size whole, colour::Size decoded) {
    const colour::Size to = scaled(whole);
    const std::size_t pixels = std::size_t(decoded.width) * decoded.height * 3;
    const std::size_t scaling =
        to == decoded ? 0 : colour::resize_bytes(decoded, to, 3) + std::size_t(to.width) * to.height * 3;
    // The estimate adds the larger of the conversion and the resize, not both; the resize counts 0
    // when the decoded size already equals the target.
    return pixels + std::max(colour::conversion_bytes(decoded, profile_bytes), scaling);
  };
  auto decoded = colour::decode(bytes, budget);
  // Every error from here on starts with the header size, so the record shows which preview
  // failed.
  if (!decoded) return Err(size + " does not decode: " + decoded.error());
  RgbImage& image = decoded->image;
  auto col = colour::to_srgb_in_place(bytes, image);
  if (!col) return Err(size + ": " + col.error());
  const std::uint32_t u = decoded->whole.width, v = decoded->whole.height;
  // A header that disagrees with the decoded image refuses the preview.
  if (u != W || v != H)
    return Err("decodes to (" + std::to_string(u) + ", " + std::to_string(v) + "), not the " + size +
               " in its header");
  const colour::Size to = scaled(decoded->whole);
  const std::uint32_t nw = to.width, nh = to.height;
  // The decoded image is moved when it already has the target size, and is resized otherwise.
  RgbImage pixels = (nw == image.width && nh == image.height) ? std::move(image)
                                                              : colour::resize_triangle(image, nw, nh);
  image = RgbImage();  // the decoded pixels are not needed to encode
  auto jpeg = colour::encode(pixels);
  if (!jpeg) return Err(std::move(jpeg).error());
  Render r;
  r.jpeg = std::move(*jpeg);
  r.width = nw;
  r.height = nh;
  r.source = RenderSource::preview(W, H, false);
  r.colour = std::move(*col);
  return r;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] LiveBridge
//-----------------------------------------------------------------------------------------------

namespace {

// The render of one attempt at `attempt` pixels for a render of `size`, marked when it came
// from the smaller second attempt yet reaches the size; a failure is the attempt's record.
velmo::Result<Render, std::string> attempt_render(std::string_view bytes, std::uint32_t attempt,
                                                  std::uint32_t size) {
  // Each attempt is judged against the full size, not the attempt's own size: a 512 px attempt
  // counts only if the preview that comes back still reaches `size`.
  auto render = usable_preview(bytes, size);
  if (!render) return Err(std::to_string(attempt) + " px: " + render.error());
  // The flag is set only for the smaller second attempt whose preview still reached the full size.
  render->source.retried =
      attempt < size && std::max(render->source.width, render->source.height) >= size;
  return render;
}

// One attempt as fetched: its JPEG bytes, or why it failed.
using Fetched = velmo::Result<std::string, std::string>;

// Tries the attempt sizes of a render of `size` in turn until one gives a usable render. fetch
// gives an attempt's bytes or why it failed (the next size is then tried), or an error that ends
// the attempts at once. Each failed attempt leaves its record ("<px> px: <why>") in records; none
// when every attempt failed.
template <class Fetch>
Result<std::optional<Render>> first_usable(std::uint32_t size, std::vector<std::string>& records,
                                           const Fetch& fetch) {
  // The first usable render ends the loop; an error from the fetch itself returns at once and
  // leaves the records gathered so far.
  for (std::uint32_t a : attempts(size)) {
    Result<Fetched> fetched = fetch(a);
    if (!fetched) return Err(std::move(fetched).error());
    if (!*fetched) {
      records.push_back(std::to_string(a) + " px: " + fetched->error());
      continue;
    }
    auto render = attempt_render(**fetched, a, size);
    if (!render) {
      records.push_back(std::move(render).error());
      continue;
    }
    return std::optional<Render>(std::move(*render));
  }
  return std::optional<Render>();
}

}  // namespace

// The clock defaults to the system clock. The folder of the port file and, when it can be found,
// the folder of the default port file are added to own_folders_, which take() passes to
// preview::take with every render path.
LiveBridge::LiveBridge(std::string path, Options options)
    : path_(std::move(path)),
      clock_(options.clock != nullptr ? options.clock : &velmo::system_clock()),
      timeouts_(options.timeouts),
      own_folders_(std::move(options.own_folders)) {
  own_folders_.push_back(folder_of(path_));
  if (auto standard = bridge_client::portfile::default_path()) own_folders_.push_back(folder_of(*standard));
}

Result<LiveBridge> LiveBridge::create(std::optional<std::string> path) {
  return create(std::move(path), Options{});
}

// Without a path the default port file location is used; when it cannot be found, the result is a
// plain error.
Result<LiveBridge> LiveBridge::create(std::optional<std::string> path, Options options) {
  if (!path) {
    auto p = bridge_client::portfile::default_path();
    if (!p) return Err(BridgeError::plain(p.error().to_string()));
    path = std::move(*p);
  }
  return LiveBridge(std::move(*path), std::move(options));
}

Result<void> LiveBridge::connect() {
  using bridge_client::client::Connection;
  // One deadline covers the wait for the port file and every retry of the connection.
  const auto deadline = clock().now() + timeouts_.connect_window;
  for (;;) {
    auto pf = bridge_client::portfile::wait_for(path_, deadline, clock());
    if (!pf) {
      // The text of a missing file asks the question already: it is asked once.
      std::string text = pf.error().to_string();
      // The Lightroom hint is added to every port file error except a missing file, whose text
      // already asks it.
      if (pf.error().kind != bridge_client::portfile::PortFileError::Kind::Missing)
        text += "\n  is Lightroom Classic running with the Velmo plug-in enabled?";
      return Err(BridgeError::coded("NO_BRIDGE", std::move(text)));
    }
    ClientError failure;
    auto conn = Connection::connect(*pf, timeouts_.socket_connect);
    if (conn) {
      // The hello sends the app version and protocol version 1; an error reply to it ends
      // connect() at once, without a retry and without storing a connection.
      Object hello = Object::object();
      hello["appVersion"] = kAppVersion;
      hello["protocolVersion"] = 1;
      auto answer = conn->call("system.hello", hello, timeouts_.hello);
      if (answer) {
        auto ok = outcome("system.hello", *answer);
        if (!ok) return Err(std::move(ok).error());
        connection_.emplace(std::move(*conn));
        return {};
      }
      failure = std::move(answer).error();
    } else {
      failure = std::move(conn).error();
    }
    // Only refused or closed connections are retried, every 100 ms on the clock, until the
    // deadline; any other failure, or one after the deadline, ends as NO_ANSWER.
    const bool again = failure.kind == ClientError::Kind::Connect ||
                       failure.kind == ClientError::Kind::Closed;
    if (again && clock().now() < deadline) {
      clock().sleep(std::chrono::milliseconds(100));
      continue;
    }
    return Err(BridgeError::coded("NO_ANSWER", failure.to_string()));
  }
}

Result<Object> LiveBridge::call(const std::string& method, const Object& params, Duration timeout) {
  // Params that are not an object are replaced by an empty object, so the request always carries
  // an object.
  const Object sent = params.is_object() ? params : Object::object();
  bool resend = true;
  for (;;) {
    // With no connection, one is opened first; failing to connect ends the call with connect()'s
    // error.
    if (!connection_) {
      auto connected = connect();
      if (!connected) return Err(std::move(connected).error());
    }
    auto answer = connection_->call(method, sent, timeout);
    // An error reply from the bridge comes back through outcome() and keeps the connection.
    if (answer) return outcome(method, *answer);
    const ClientError& e = answer.error();
    // Any transport failure drops the connection, so the next call reconnects; a closed or broken
    // socket is resent once on a new connection, and then reported as a plain error.
    connection_.reset();
    if (resend && (e.kind == ClientError::Kind::Closed || e.kind == ClientError::Kind::Socket)) {
      resend = false;
      continue;
    }
    return Err(BridgeError::plain(e.to_string()));
  }
}

Result<std::string> LiveBridge::take(const std::string& path) {
  auto bytes = bridge_client::preview::take(path, own_folders_);
  if (!bytes) return Err(BridgeError::plain("cannot read the render " + path + ": " + bytes.error()));
  return std::move(*bytes);
}

Result<std::string> LiveBridge::thumbnail(std::int64_t id, std::uint32_t size,
                                          const std::string& source, bool limit, Duration timeout) {
  Object p = id_params(id);
  p["minWidth"] = size;
  p["minHeight"] = size;
  p["source"] = source;
  // With limit, the request also carries a 25 s timeout for the bridge, apart from the client's
  // own timeout.
  if (limit) p["timeout"] = 25;
  auto result = call("photo.thumbnail", p, timeout);
  if (!result) return Err(std::move(result).error());
  auto path = result->find("path");
  if (path == result->end() || !path->is_string())
    return Err(BridgeError::plain("photo.thumbnail returned no path"));
  return take(path->get<std::string>());
}

velmo::Result<Render, std::string> LiveBridge::preview_path(std::int64_t id, std::uint32_t size) {
  std::vector<std::string> records;
  // The fetch wraps every failure as a Fetched error, so first_usable cannot fail here and its
  // value is read unchecked; when every attempt fails, the result is the joined records.
  auto render = first_usable(size, records, [&](std::uint32_t a) -> Result<Fetched> {
    auto bytes = thumbnail(id, a, "preview", true, timeouts_.preview);
    if (!bytes) return Fetched(Err(bytes.error().to_string()));
    return Fetched(std::move(*bytes));
  });
  if (*render) return std::move(**render);
  return Err(join_records(records));
}

Result<photo::PhotoInfo> LiveBridge::current_photo() {
  auto result = call("photo.current", Object::object(), timeouts_.query);
  if (!result) return Err(std::move(result).error());
  return parse_info(*result);
}

// Same bridge method as current_photo, but it names the photo by id.
Result<photo::PhotoInfo> LiveBridge::photo(std::int64_t id) {
  auto result = call("photo.current", id_params(id), timeouts_.query);
  if (!result) return Err(std::move(result).error());
  return parse_info(*result);
}

Result<capture::Metadata> LiveBridge::metadata(std::int64_t id) {
  auto result = call("photo.metadata", id_params(id), timeouts_.query);
  if (!result) return Err(std::move(result).error());
  return capture::Metadata::from_reply(*result);
}

Result<Object> LiveBridge::develop_get(std::int64_t id) {
  auto result = call("develop.get", id_params(id), timeouts_.query);
  if (!result) return Err(std::move(result).error());
  auto it = result->find("settings");
  if (it == result->end() || !it->is_object())
    return Err(BridgeError::plain("develop.get returned no settings"));
  return *it;
}

Result<Applied> LiveBridge::develop_apply(std::int64_t id, const Object& settings,
                                          const std::string& history_name) {
  const auto start = clock().now();
  Object p = id_params(id);
  p["settings"] = settings;
  p["historyName"] = history_name;
  auto result = call("develop.apply", p, timeouts_.apply);
  if (!result) return Err(std::move(result).error());
  Applied applied;
  // The elapsed time covers the whole round trip, including any reconnect inside call().
  applied.elapsed = clock().now() - start;
  applied.values = object_or_empty(*result, "values");
  // Only string entries of "missing" are kept; other entries, and a "missing" that is not an
  // array, are ignored.
  if (auto it = result->find("missing"); it != result->end() && it->is_array())
    for (const auto& item : *it)
      if (item.is_string()) applied.missing.push_back(item.get<std::string>());
  return applied;
}

Result<Duration> LiveBridge::update_ai(std::int64_t id, const std::string& history_name) {
  const auto start = clock().now();
  Object p = id_params(id);
  p["historyName"] = history_name;
  auto result = call("develop.updateAI", p, timeouts_.update_ai);
  if (!result) return Err(std::move(result).error());
  return Duration(clock().now() - start);
}

Result<Render> LiveBridge::preview(std::int64_t id, std::uint32_t size) {
  const auto start = clock().now();
  auto render = preview_path(id, size);
  if (!render) return Err(BridgeError::plain("no preview: " + render.error()));
  render->elapsed = clock().now() - start;
  return std::move(*render);
}

// The preview is tried first. Only when every preview attempt fails is the photo exported, with no
// bridge-side timeout and the longer export timeout.
Result<Render> LiveBridge::render(std::int64_t id, std::uint32_t size) {
  const auto start = clock().now();
  auto preview = preview_path(id, size);
  if (preview) {
    preview->elapsed = clock().now() - start;
    return std::move(*preview);
  }
  auto bytes = thumbnail(id, size, "export", false, timeouts_.export_render);
  if (!bytes) return Err(std::move(bytes).error());
  auto dims = bridge_client::jpeg::dimensions(*bytes);
  if (!dims) return Err(BridgeError::plain("the render is not a JPEG"));
  // The export is neither size-checked nor scaled, only converted to sRGB; its source keeps the
  // preview's failure text.
  auto converted = colour::to_srgb(std::move(*bytes));
  if (!converted) return Err(BridgeError::plain("the render " + converted.error()));
  Render r;
  r.jpeg = std::move(converted->jpeg);
  r.width = dims->first;
  r.height = dims->second;
  r.elapsed = clock().now() - start;
  r.source = RenderSource::export_after_preview(preview.error());
  r.colour = std::move(converted->colour);
  return r;
}

Result<Render> LiveBridge::preview_with(std::int64_t id, const Object& settings,
                                        const std::string& history_name, std::uint32_t size) {
  const auto start = clock().now();
  const Object sent = settings.is_object() ? settings : Object::object();
  std::vector<std::string> records;
  auto render = first_usable(size, records, [&](std::uint32_t a) -> Result<Fetched> {
    Object p = id_params(id);
    p["settings"] = sent;
    p["historyName"] = history_name;
    p["minWidth"] = a;
    auto result = call("develop.preview", p, timeouts_.develop_preview);
    if (!result) {
      const auto& code = result.error().code;
      // A coded error other than PREVIEW_FAILED ends all attempts; PREVIEW_FAILED or an uncoded
      // error moves on to the next size.
      if (code && *code != "PREVIEW_FAILED") return Err(std::move(result).error());
      return Fetched(Err(result.error().to_string()));
    }
    const Object used = object_or_empty(*result, "whileRendering");
    std::vector<std::string> keys;
    // Each sent key is compared with what Lightroom reports it used: a number must come back as an
    // equal number, and anything else must not come back as a number. Sending Exposure2012 0.5 and
    // seeing 0 or nothing lists Exposure2012.
    for (auto it = sent.begin(); it != sent.end(); ++it) {
      auto got = used.find(it.key());
      const bool got_number = got != used.end() && got->is_number();
      if (it->is_number()) {
        if (!got_number || got->get<double>() != it->get<double>()) keys.push_back(it.key());
      } else if (got_number) {
        keys.push_back(it.key());
      }
    }
    auto path = result->find("path");
    if (!keys.empty()) {
      // The render is not used, but the file is ours to remove like any other.
      if (path != result->end() && path->is_string()) (void)take(path->get<std::string>());
      // A mismatch ends the attempts at once instead of trying 512 px.
      return Err(BridgeError::coded("PREVIEW_NOT_APPLIED",
                                    "Lightroom rendered without the settings sent (" +
                                        velmo::text::join(keys, ", ") +
                                        "); the render is not used"));
    }
    if (path == result->end() || !path->is_string())
      return Fetched(Err(std::string("develop.preview returned no path")));
    auto bytes = take(path->get<std::string>());
    if (!bytes) return Fetched(Err(bytes.error().to_string()));
    return Fetched(std::move(*bytes));
  });
  // Only the errors that end the attempts arrive here; failed attempts are in records.
  if (!render) return Err(std::move(render).error());
  if (*render) {
    (*render)->elapsed = clock().now() - start;
    return std::move(**render);
  }
  // Every attempt failed; the records name each size and the reason it failed.
  return Err(BridgeError::coded("PREVIEW_FAILED", "no render with those settings: " + join_records(records)));
}

}  // namespace velmo_core::bridge
