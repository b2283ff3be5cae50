// A stand-in for the Velmo plug-in inside Lightroom Classic: a real peer on loopback that writes
// bridge.json into a temporary HOME, listens on two ephemeral ports, and answers the plug-in's
// commands from an in-memory raw photo (every develop setting Lightroom reports for one, at its
// defaults), writing render files into a temporary folder. Renders are drawn from the photo's
// settings (testing/fake_photo.h), so every edit shows in them; AI masks are computed when asked.
//
// Each command can be scripted per test (a delay, closing mid-line, a wrong id, events before the
// reply, an error or a result of the test's own), and the plug-in can restart on new ports.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_client/wire.h"

namespace velmo::testing {

class FakePlugin {
 public:
  using Json = nlohmann::json;

  // How the next request of one method is answered (scripts are used up in order).
  struct Script {
    std::chrono::milliseconds delay{0};   // wait before answering
    int events_before = 0;                // events sent before the reply
    bool close_before_answer = false;     // close both sockets instead of answering
    bool close_mid_line = false;          // send half of the reply line, then close
    bool wrong_id = false;                // answer with another id
    bool no_id = false;                   // answer with no id at all
    std::optional<bridge_client::wire::ErrorBody> error;  // answer with this failure
    std::optional<Json> result;           // answer with this result instead of the default
    std::optional<std::string> raw_line;  // send exactly these bytes instead of a reply
    // Runs on the plug-in's thread before the answer (after any delay): a test holds the answer
    // back until it has done what it wants done meanwhile.
    std::function<void()> before_answer;
  };

  // A fresh plug-in: a temporary HOME with Library/Application Support/Velmo/bridge.json, and a
  // temporary render folder under the system's temporary folder. Listening at once.
  FakePlugin();
  // Serves with the port file at the given path (the folder must exist); no temporary HOME.
  explicit FakePlugin(const std::string& port_file);
  ~FakePlugin();
  FakePlugin(const FakePlugin&) = delete;
  FakePlugin& operator=(const FakePlugin&) = delete;

  const std::string& home() const { return home_; }
  const std::string& port_file() const { return port_file_; }
  const std::string& render_dir() const { return render_dir_; }
  std::uint16_t command_port() const { return command_port_; }
  std::uint16_t reply_port() const { return reply_port_; }

  // Closes every socket and listens again on new ports, rewriting the port file.
  void restart();
  // Closes every socket and removes the port file.
  void stop();

  // The photo (the "photo.current" result, whose "croppedDimensions" follow the crop when it has
  // "dimensions"), its develop settings and its metadata.
  void set_photo(const Json& info);
  void set_settings(const Json& settings);
  Json settings() const;
  void set_metadata(const Json& raw, const Json& formatted);
  // Keeps the develop settings in this file, as Lightroom keeps them in its catalogue: taken
  // from it now when it holds a JSON object, written after every change the plug-in makes.
  void keep_settings_in(const std::string& path);
  // The JPEG bytes written for previews (and develop previews) or exports in place of the photo
  // drawn from its settings; empty bytes: drawn again (the default).
  void set_preview(std::string jpeg);
  void set_export(std::string jpeg);
  // What "develop.preview" reports as used while rendering (default: the settings sent).
  void set_while_rendering(std::optional<Json> values);

  void script(const std::string& method, Script s);
  // Every request received, in order.
  std::vector<bridge_client::wire::Request> requests() const;
  std::vector<std::string> methods() const;
  void clear_requests();
  // Render files written so far (paths).
  std::vector<std::string> written_files() const;

  static Json default_photo();
  // The develop settings of the photo as the plug-in starts with them.
  static Json default_settings();

 private:
  struct Session;
  void listen();
  void accept_loop(int command_listener, int reply_listener);
  void serve(std::shared_ptr<Session> session);
  void answer(Session& s, const bridge_client::wire::Request& req);
  Json default_result(const bridge_client::wire::Request& req, std::optional<bridge_client::wire::ErrorBody>& error);
  std::string write_render(const std::string& bytes, const std::string& kind);
  // The render of these settings at a long edge in pixels, or the scripted bytes when set.
  std::string render(const std::string& scripted, const Json& settings, const Json& photo, const Json& size) const;
  void compute_ai();
  void save_settings();
  void close_all();
  void write_port_file();

  std::string home_;
  std::string port_file_;
  std::string render_dir_;
  bool own_home_ = false;
  std::uint16_t command_port_ = 0;
  std::uint16_t reply_port_ = 0;
  int instance_ = 0;

  mutable std::mutex mutex_;
  Json photo_;
  Json settings_;
  Json raw_ = Json::object();
  Json formatted_ = Json::object();
  std::string preview_jpeg_;
  std::string export_jpeg_;
  std::optional<Json> while_rendering_;
  std::string settings_file_;
  std::map<std::string, std::deque<Script>> scripts_;
  std::vector<bridge_client::wire::Request> requests_;
  std::vector<std::string> files_;
  int file_counter_ = 0;

  std::atomic<bool> running_{false};
  int command_listener_ = -1;
  int reply_listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  std::vector<std::shared_ptr<Session>> sessions_;
};

}  // namespace velmo::testing
