/*
 * Finds, reads and checks the plug-in's port file, and moves the settings folder from the earlier
 * name. read opens without blocking, takes only a regular file of at most 1 MiB holding valid
 * UTF-8, and hands its text to parse; wait_for repeats read while the file is missing or
 * incomplete. adopt_legacy_support_dir decides whether a running plug-in still serves the old
 * folder, pinging it through client::Connection, and otherwise renames the folder. When the folder
 * is in use it is recorded in a process-wide slot that default_path consults, so the move must run
 * before default_path for that to count.
 */
#include "bridge_client/portfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/files.h"
#include "base/text.h"
#include "bridge_client/client.h"

namespace bridge_client::portfile {
namespace {

using velmo::Err;
using velmo::Result;
using Json = nlohmann::json;

// A port file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxPortFile = std::size_t(1) << 20;

// The slot is a function-local static created on first use; every read or write of it goes through
// legacy_mutex.
std::mutex legacy_mutex;
std::optional<std::string>& legacy_slot() {
  static std::optional<std::string> slot;
  return slot;
}

// Adds a separator only when a lacks one: join("/h", "x") and join("/h/", "x") both give "/h/x",
// and an empty a gives b alone.
std::string join(const std::string& a, std::string_view b) {
  if (a.empty() || a.back() == '/') return a + std::string(b);
  return a + "/" + std::string(b);
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat, unlike the stat in is_dir and is_file, does not follow a link, so a dangling link still
// counts as present.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string jquote(std::string_view s) {
  std::string out;
  velmo::json::append_quoted(out, s);
  return out;
}

template <class T>
Result<T, std::string> unsigned_member(const Json& v, const char* key, const char* expected) {
  auto it = v.find(key);
  if (it == v.end()) return Err("missing field " + jquote(key));
  // Only integers pass; a negative value is caught before the unsigned read, and the cap is T's
  // maximum, so 70000 fails for a uint16_t port while 5000 passes.
  if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) ||
      it->get<std::uint64_t>() > std::numeric_limits<T>::max())
    return Err("invalid value for " + jquote(key) + ": " + velmo::json::dump(*it) + ", expected " +
               expected);
  return static_cast<T>(it->get<std::uint64_t>());
}

Result<std::string, std::string> text_member(const Json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return Err("missing field " + jquote(key));
  if (!it->is_string())
    return Err("invalid type for " + jquote(key) + ": " + velmo::json::kind_name(*it) +
               ", expected a string");
  return it->get<std::string>();
}

}  // namespace

std::string PortFileError::to_string() const {
  switch (kind) {
    case Kind::NoHome: return "no home folder (HOME is not set); set VELMO_PORT_FILE to the port file";
    case Kind::Missing:
      return "no port file at " + path +
             ": is Lightroom Classic running with the Velmo plug-in enabled?";
    case Kind::Unreadable: return "cannot read the port file " + path + ": " + error;
    case Kind::Invalid: return "the port file " + path + " is invalid: " + reason;
  }
  return {};
}

std::optional<std::string> legacy_in_use() {
  std::lock_guard<std::mutex> lock(legacy_mutex);
  return legacy_slot();
}

bool set_legacy_in_use(const std::string& path) {
  std::lock_guard<std::mutex> lock(legacy_mutex);
  // The first caller wins; later calls leave the recorded folder as it is.
  if (legacy_slot()) return false;
  legacy_slot() = path;
  return true;
}

Result<std::string, PortFileError> application_support() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one.
  if (home == nullptr || *home == 0) return Err(PortFileError::no_home());
  return join(join(home, "Library"), "Application Support");
}

Result<std::string, PortFileError> default_path() {
  // The override is taken as it is, even when empty.
  if (const char* env = std::getenv("VELMO_PORT_FILE")) return std::string(env);
  // The old folder is used only while it is still a directory.
  if (auto legacy = legacy_in_use(); legacy && is_dir(*legacy)) return join(*legacy, "bridge.json");
  auto support = application_support();
  if (!support) return Err(std::move(support).error());
  return join(join(*support, "Velmo"), "bridge.json");
}

Result<PortFile, std::string> parse(std::string_view text) {
  // Fields are looked up by name, so extra keys such as pid are ignored; they are checked in a
  // fixed order, and the first failure is the one reported.
  if (velmo::text::is_blank(text)) return Err(std::string("the file is empty"));
  auto parsed = velmo::json::parse(text, velmo::json::Repeated::Refuse);
  if (!parsed) return Err(std::move(parsed).error());
  const Json& v = *parsed;
  if (!v.is_object())
    return Err("invalid type: " + velmo::json::kind_name(v) + ", expected an object");
  PortFile pf;
  auto command = unsigned_member<std::uint16_t>(v, "commandPort", "a port number");
  if (!command) return Err(std::move(command).error());
  auto reply = unsigned_member<std::uint16_t>(v, "replyPort", "a port number");
  if (!reply) return Err(std::move(reply).error());
  auto plugin = text_member(v, "pluginVersion");
  if (!plugin) return Err(std::move(plugin).error());
  auto protocol = unsigned_member<std::uint32_t>(v, "protocolVersion", "an unsigned 32-bit integer");
  if (!protocol) return Err(std::move(protocol).error());
  auto instance = text_member(v, "instanceId");
  if (!instance) return Err(std::move(instance).error());
  auto started = text_member(v, "startedAt");
  if (!started) return Err(std::move(started).error());
  pf.command_port = *command;
  pf.reply_port = *reply;
  pf.plugin_version = std::move(*plugin);
  pf.protocol_version = *protocol;
  pf.instance_id = std::move(*instance);
  pf.started_at = std::move(*started);
  // Checked after every field is read, so a missing or mistyped field is reported before a zero
  // port.
  if (pf.command_port == 0 || pf.reply_port == 0)
    return Err(std::string("port 0 is not a listening port"));
  return pf;
}

Result<PortFile, PortFileError> read(const std::string& path) {
  // O_NONBLOCK so that a FIFO put in the port file's place cannot hold the caller; only a
  // regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return Err(PortFileError::missing(path));
    return Err(PortFileError::unreadable(path, std::strerror(e)));
  }
  std::string text;
  struct stat st;
  // fstat on the open descriptor, rather than stat on the path, checks the very file that is then
  // read.
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Err(PortFileError::unreadable(path, std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(PortFileError::unreadable(
        path, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
  }
  auto bytes = velmo::files::read_all(fd, kMaxPortFile);
  ::close(fd);
  // EFBIG marks a file beyond kMaxPortFile.
  if (!bytes && bytes.error() == EFBIG)
    return Err(PortFileError::unreadable(path, "the file is larger than 1 MiB"));
  if (!bytes) return Err(PortFileError::unreadable(path, std::strerror(bytes.error())));
  text = std::move(*bytes);
  // Checked before parsing, so invalid bytes are reported as Unreadable rather than as Invalid.
  if (!velmo::text::is_valid_utf8(text))
    return Err(PortFileError::unreadable(path, "stream did not contain valid UTF-8"));
  auto pf = parse(text);
  if (!pf) return Err(PortFileError::invalid(path, std::move(pf).error()));
  return std::move(*pf);
}

Result<PortFile, PortFileError> wait_for(const std::string& path, velmo::Clock::Instant deadline,
                                         velmo::Clock& clock) {
  for (;;) {
    auto pf = read(path);
    if (pf) return pf;
    auto kind = pf.error().kind;
    // Only Missing and Invalid are retried, since the plug-in may not have written the file yet or
    // may be partway through; waiting will not change NoHome or Unreadable.
    if (kind == PortFileError::Kind::NoHome || kind == PortFileError::Kind::Unreadable) return pf;
    // The deadline is checked after a read, so a deadline already passed still gets one read; with
    // a 5 s deadline and 50 ms sleeps, a file that never appears costs 100 sleeps.
    if (clock.now() >= deadline) return pf;
    clock.sleep(std::chrono::milliseconds(50));
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The move of the settings folder
//-----------------------------------------------------------------------------------------------

namespace {

// The program a process runs as its command line names it: its first argument, up to the first
// NUL of /proc/<pid>/cmdline (whole, spaces included); empty when that cannot be read.
std::string program_of(const std::string& pid) {
  const std::string path = "/proc/" + pid + "/cmdline";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string program;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; end of file or an error ends the loop with what
    // was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto* end = static_cast<const char*>(std::memchr(buffer, '\0', std::size_t(n)));
    // The first argument may span several reads; each chunk is appended up to the NUL, or whole
    // when it has none.
    program.append(buffer, end != nullptr ? std::size_t(end - buffer) : std::size_t(n));
    if (end != nullptr) break;
  }
  ::close(fd);
  return program;
}

// Whether a program's file name, after its last folder separator of either kind, is
// Lightroom.exe in any case.
bool is_lightroom(std::string_view program) {
  const std::size_t slash = program.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  static constexpr std::string_view kName = "lightroom.exe";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  return true;
}

}  // namespace

// Lightroom Classic runs here under Wine, as Lightroom.exe. Wine leaves the path a Windows program
// was started by (a Windows path, a Unix path or the bare name, in whatever case it was written) as
// the first argument of its process's command line, so the check looks there for that file name,
// without regard to case; a program that only names it among its other arguments (a search, Wine's
// starter) is another program. The command line rather than the process name, since a program that
// names its main thread renames its process with it.
bool lightroom_running() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* e = ::readdir(proc);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    // Only all-digit entries are processes; a process that ends during the scan gives an empty
    // program and does not match.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    found = is_lightroom(program_of(std::string(name)));
  }
  ::closedir(proc);
  return found;
}

bool has_contents(const std::string& path) {
  struct stat st;
  // lstat, so a link is not followed: anything other than a directory, a link included, counts as
  // contents.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return true;
  DIR* dir = ::opendir(path.c_str());
  // A folder that cannot be opened counts as having contents, so nothing is renamed over it.
  if (dir == nullptr) return true;
  bool any = false;
  // errno is cleared so that a null readdir after an error can be told apart from the end of the
  // folder.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    any = true;
    break;
  }
  if (!any && errno != 0) any = true;  // an entry that cannot be read counts
  ::closedir(dir);
  return any;
}

namespace {

// Whether the plug-in from before the rename answers from the old folder, within about 1 s.
bool old_plugin_runs(const std::string& old_dir, velmo::Clock& clock, bool (*running)()) {
  using namespace std::chrono;
  const auto deadline = clock.now() + seconds(1);
  const std::string probe = join(old_dir, "bridge.json");
  std::optional<bool> lightroom;
  auto ask = [&] {
    // running() is called at most once per probe, since it scans all of /proc.
    if (!lightroom) lightroom = running();
    return *lightroom;
  };
  for (;;) {
    const auto now = clock.now();
    // At the deadline the old plug-in counts as running only if its port file is still a regular
    // file and Lightroom runs.
    if (now >= deadline) return is_file(probe) && ask();
    const auto left = deadline - now;
    auto pf = read(probe);
    if (!pf) {
      switch (pf.error().kind) {
        case PortFileError::Kind::Missing:
          // No port file and no Lightroom means no old plug-in; with Lightroom running the file
          // may still appear, so polling goes on.
          if (!ask()) return false;
          break;
        case PortFileError::Kind::NoHome:
        case PortFileError::Kind::Unreadable: return false;
        // A half-written file is read again on the next round.
        case PortFileError::Kind::Invalid: break;
      }
    } else {
      // The connect gets at most 250 ms of what is left; a failed connect, as with a stale file,
      // leads to another round.
      auto connect_timeout = std::min<velmo::Clock::Duration>(left, milliseconds(250));
      auto conn = client::Connection::connect(*pf, connect_timeout);
      if (conn) {
        // At least 100 ms, even when less than that is left of the second.
        auto call_timeout = std::max<velmo::Clock::Duration>(left, milliseconds(100));
        auto answer = conn->call("system.ping", nlohmann::json::object(), call_timeout);
        // An answer, or even a timeout, shows that both sockets named by the old port file
        // accepted a connection, so the old plug-in counts as running.
        if (answer || answer.error().kind == client::ClientError::Kind::Timeout) return true;
      }
    }
    clock.sleep(milliseconds(50));
  }
}

}  // namespace

LegacyDir adopt_legacy_support_dir(const LegacyProbe& probe) {
  velmo::Clock& clock = probe.clock != nullptr ? *probe.clock : velmo::system_clock();
  bool (*running)() = probe.lightroom_running != nullptr ? probe.lightroom_running : lightroom_running;
  LegacyDir out;
  if (std::getenv("VELMO_PORT_FILE") != nullptr) return out;
  auto support = application_support();
  if (!support) return out;
  const std::string old_dir = join(*support, "Tarnell");
  const std::string new_dir = join(*support, "Velmo");
  const std::string partial = new_dir + ".partial";
  // A partial folder is reported before anything else, and nothing is moved.
  if (is_dir(partial)) return {LegacyDir::Kind::Halfway, {}, partial, {}};
  // The probe runs only when the new folder is empty or absent; with contents there the outcome is
  // Kept, without waiting.
  if (is_dir(old_dir) && !has_contents(new_dir) && old_plugin_runs(old_dir, clock, running)) {
    set_legacy_in_use(old_dir);
    return {LegacyDir::Kind::InUse, old_dir, {}, {}};
  }
  if (!is_dir(old_dir)) return out;
  if (has_contents(new_dir)) return {LegacyDir::Kind::Kept, old_dir, new_dir, {}};
  // An empty new folder does not stop the rename: POSIX lets a directory replace an empty one.
  if (::rename(old_dir.c_str(), new_dir.c_str()) == 0) return {LegacyDir::Kind::Moved, {}, new_dir, {}};
  // errno is saved at once, because the exists calls below run lstat, which may change it.
  int e = errno;
  // The old folder is gone although this rename failed, so there is nothing to report.
  if (!exists(old_dir)) return out;
  if (!exists(new_dir)) return {LegacyDir::Kind::Failed, {}, {}, std::strerror(e)};
  // Both folders are still there after the failed rename, so the new one is used and the old one
  // is left in place.
  return {LegacyDir::Kind::Kept, old_dir, new_dir, {}};
}

std::string legacy_line(const LegacyDir& o, std::string_view program) {
  std::string name(program);
  switch (o.kind) {
    // An empty line, which adopt_legacy_support_dir_and_say leaves unwritten.
    case LegacyDir::Kind::Nothing: return {};
    case LegacyDir::Kind::Moved: return name + ": moved the settings folder to " + o.new_path + "\n";
    case LegacyDir::Kind::Kept:
      return name + ": using " + o.new_path + "; the old settings folder " + o.old_path +
             " is still there (move anything you miss across by hand)\n";
    case LegacyDir::Kind::InUse:
      return name +
             ": the Lightroom plug-in from before the rename is still running; using its settings "
             "folder " +
             o.old_path + " for now (restart Lightroom and its renamed plug-in moves the folder)\n";
    case LegacyDir::Kind::Halfway:
      return name + ": the Lightroom plug-in's move of the settings folder stopped halfway (" +
             o.new_path + " is still there); restart Lightroom to finish it\n";
    case LegacyDir::Kind::Failed:
      return name + ": the old settings folder could not be moved: " + o.error + "\n";
  }
  return {};
}

void adopt_legacy_support_dir_and_say(std::string_view program, const LegacyProbe& probe) {
  std::string line = legacy_line(adopt_legacy_support_dir(probe), program);
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

}  // namespace bridge_client::portfile
