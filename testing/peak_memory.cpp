#include "testing/peak_memory.h"

#include <atomic>
#include <cerrno>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELMO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMO_ASAN 1
#endif
#endif

namespace velmo::testing {
namespace {

// Constant-initialised, so that an allocation made before main() finds them ready.
constinit std::atomic<bool> counting{false};
constinit std::atomic<std::int64_t> live{0};
constinit std::atomic<std::int64_t> most{0};

void allocated(std::size_t bytes) {
  if (!counting.load(std::memory_order_relaxed)) return;
  const std::int64_t now = live += static_cast<std::int64_t>(bytes);
  std::int64_t seen = most.load();
  while (now > seen && !most.compare_exchange_weak(seen, now)) {
  }
}

void released(std::size_t bytes) {
  if (!counting.load(std::memory_order_relaxed)) return;
  live -= static_cast<std::int64_t>(bytes);
}

}  // namespace
}  // namespace velmo::testing

#ifdef VELMO_ASAN

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace velmo::testing {
namespace {

void on_malloc(const volatile void*, std::size_t size) { allocated(size); }
void on_free(const volatile void* p) {
  if (p != nullptr) released(__sanitizer_get_allocated_size(p));
}

void install() {
  static const bool installed = (__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free), true);
  (void)installed;
}

}  // namespace
}  // namespace velmo::testing

#else

// malloc and its kin, each counting the usable size of the block it hands out or takes back and
// handing the work to the C library's allocator, so that every block stays one of its own. Defined
// in the program, they stand in for the C library's in the libraries too.
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

void* counted(void* p) {
  if (p != nullptr) velmo::testing::allocated(malloc_usable_size(p));
  return p;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept { return counted(__libc_malloc(size)); }

void free(void* p) noexcept {
  if (p != nullptr) velmo::testing::released(malloc_usable_size(p));
  __libc_free(p);
}

void* calloc(std::size_t count, std::size_t size) noexcept { return counted(__libc_calloc(count, size)); }

void* realloc(void* p, std::size_t size) noexcept {
  const std::size_t before = p != nullptr ? malloc_usable_size(p) : 0;
  void* q = __libc_realloc(p, size);
  // A failed realloc leaves the block as it was, except that a size of 0 frees it.
  if (q != nullptr || size == 0) velmo::testing::released(before);
  return counted(q);
}

void* reallocarray(void* p, std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, bytes);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept { return counted(__libc_memalign(alignment, size)); }

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) return EINVAL;
  void* p = counted(__libc_memalign(alignment, size));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t size) noexcept { return counted(__libc_valloc(size)); }

void* pvalloc(std::size_t size) noexcept { return counted(__libc_pvalloc(size)); }

}  // extern "C"

namespace velmo::testing {
namespace {
void install() {}
}  // namespace
}  // namespace velmo::testing

#endif

namespace velmo::testing {

PeakMemory::PeakMemory() {
  install();
  live = 0;
  most = 0;
  counting = true;
}

PeakMemory::~PeakMemory() { counting = false; }

std::int64_t PeakMemory::peak() const { return most; }

}  // namespace velmo::testing
