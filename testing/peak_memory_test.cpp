#include "testing/peak_memory.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include <zlib.h>

#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

constexpr std::int64_t MiB = std::int64_t(1) << 20;

// Where the work leaves what it allocated, so that the compiler cannot drop the allocation.
void* volatile sink = nullptr;

// 32 MiB held at once by each kind of allocation, and a library's own allocations: the peak is
// counted in every build the tests run in, with or without AddressSanitizer.
TEST(PeakMemory, CountsWhatTheWorkHoldsAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> work;
    std::int64_t least, most;
  } cases[] = {
      {"new", [] {
         auto bytes = std::make_unique<char[]>(32 * MiB);
         sink = bytes.get();
       }, 32 * MiB, 33 * MiB},
      {"malloc and calloc", [] {
         void* a = std::malloc(16 * MiB);
         void* b = std::calloc(16, MiB);
         sink = a;
         sink = b;
         std::free(a);
         std::free(b);
       }, 32 * MiB, 33 * MiB},
      // The last step may hold the old block of 16 MiB beside the new one while it copies.
      {"realloc", [] {
         void* p = std::malloc(MiB);
         for (std::int64_t size = 2 * MiB; size <= 32 * MiB; size *= 2) p = std::realloc(p, std::size_t(size));
         sink = p;
         std::free(p);
       }, 32 * MiB, 49 * MiB},
      {"aligned", [] {
         void* p = nullptr;
         if (::posix_memalign(&p, 4096, 16 * MiB) != 0) return;
         auto* q = static_cast<char*>(::operator new(16 * MiB, std::align_val_t(256)));
         sink = p;
         sink = q;
         std::free(p);
         ::operator delete(q, std::align_val_t(256));
       }, 32 * MiB, 33 * MiB},
      // zlib's window, hash chains and buffers, allocated inside the library.
      {"zlib", [] {
         z_stream z{};
         if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return;
         deflateEnd(&z);
       }, 256 << 10, MiB},
  };
  for (const Case& c : cases) {
    std::int64_t peak = 0;
    {
      PeakMemory memory;
      c.work();
      peak = memory.peak();
    }
    EXPECT_GE(peak, c.least) << c.name;
    EXPECT_LE(peak, c.most) << c.name;
  }
}

}  // namespace
}  // namespace velmo::testing
