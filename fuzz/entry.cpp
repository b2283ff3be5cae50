#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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
