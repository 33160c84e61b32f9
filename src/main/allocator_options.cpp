// The allocator's settings for the program, made before main runs.
//
// Pages the allocator frees go back to the system at once instead of after 25 ms. The many
// short-lived allocations of reading, preparing and checking policies on several threads
// otherwise leave freed pages resident while later phases take new ones: on 1,000 generated
// policy files the peak resident set of `validate` fell by about 2.7 KiB a file, while the
// program's instructions did not grow (callgrind, on `validate` and on `test`). A setting given
// in the environment (MIMALLOC_DECOMMIT_DELAY) is left as it is.
#include <mimalloc.h>

#include <cstdlib>

namespace {

bool SetAllocatorOptions() {
  if (std::getenv("MIMALLOC_DECOMMIT_DELAY") == nullptr) {
    mi_option_set(mi_option_decommit_delay, 0);
  }
  return true;
}

[[maybe_unused]] const bool kAllocatorOptionsSet = SetAllocatorOptions();

}  // namespace
