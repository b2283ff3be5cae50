// A library that keeps a block, as the software GL driver does: made as the library is loaded
// and held in its own data, never freed. Loaded by the test of kept libraries alone.
#include <cstdlib>

extern "C" {

void* velmo_kept_block = nullptr;

__attribute__((constructor)) static void velmo_keep_a_block() { velmo_kept_block = std::malloc(128); }
}
