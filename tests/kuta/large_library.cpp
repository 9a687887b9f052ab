// A library whose data takes 1 GiB of address space (zero pages, which cost no memory until
// they are touched): under an address-space limit below that, the loader cannot map it.
#include <cstddef>

namespace {

constexpr size_t reserved = size_t{1} << 30;
char space[reserved];

}  // namespace

extern "C" __attribute__((visibility("default"))) char* large_library_space(size_t at) { return space + at; }
