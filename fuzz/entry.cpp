// What every fuzz target links: the failed-property stop, the scratch folder that file loaders
// work in (removed when the run ends), and libFuzzer's entry point, which hands each input to the
// target's one function on a stack of 512 KiB.

#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/fuzz.h"

namespace velmo::fuzz {

void check(bool holds, std::string_view property, std::string_view detail) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: %.*s does not hold\n", static_cast<int>(property.size()), property.data());
  if (!detail.empty()) {
    // Long details (a whole input) are cut: the input itself is what to look at.
    std::size_t n = detail.size() < 2000 ? detail.size() : 2000;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(n), detail.data());
  }
  std::abort();
}

namespace {

std::string& scratch_root() {
  static std::string root;
  return root;
}

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_root(), ec);
}

}  // namespace

std::string scratch(std::string_view name) {
  static std::once_flag made;
  std::call_once(made, [] {
    // In memory where there is such a folder: the loaders write through fsync.
    std::error_code ec;
    const std::filesystem::path base = ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm")
                                                                         : std::filesystem::temp_directory_path(ec);
    std::string pattern = (base / "velmo-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made", pattern);
    scratch_root() = pattern;
    std::atexit(remove_scratch);
  });
  if (name.empty()) return scratch_root();
  std::string path = scratch_root() + "/" + std::string(name);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  check(!ec, "a scratch folder can be made", path);
  return path;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  check(static_cast<bool>(out), "a scratch file can be written", path);
}

void empty_folder(const std::string& path) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    std::error_code removed;
    std::filesystem::remove_all(entry.path(), removed);
    check(!removed, "a scratch file can be removed", entry.path().string());
  }
  check(!ec, "a scratch folder can be listed", path);
}

namespace {

constexpr std::size_t kStackBytes = 512 * 1024;

void* run(void* arg) {
  one(*static_cast<const std::string_view*>(arg));
  return nullptr;
}

}  // namespace
}  // namespace velmo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
#if VELMO_FUZZ_MAIN_STACK
  // libFuzzer runs each input on the main thread, whose stack scripts/fuzz limits to 512 KiB
  // (ulimit -s): a thread per input would cost more than most inputs.
  velmo::fuzz::one(input);
  return 0;
#endif
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, velmo::fuzz::kStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attr, velmo::fuzz::run, &input) != 0) {
    std::fprintf(stderr, "fuzz: cannot start a thread with a small stack\n");
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return 0;
}
