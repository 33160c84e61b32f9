// The program's global allocation functions: malloc and free, with the standard new-handler loop.
// They are the C++ runtime's own behaviour, spelled out so that a failed `new` throws
// std::bad_alloc whichever malloc the program is linked with (the allocator's own `new` would
// end the process instead).
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Returns memory or throws, but does not return null, which the plain operators below rely on. The
// loop ends by a successful malloc, by a handler that throws or ends the process, or once no
// handler is installed.
void* Allocate(std::size_t bytes) {
  // A zero-size new must still give a non-null pointer, while malloc(0) may return null, which
  // would look like a failure here.
  if (bytes == 0) bytes = 1;
  for (;;) {
    if (void* p = std::malloc(bytes)) return p;
    // Read anew on each pass, because a handler may install another one or remove itself.
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* AllocateAligned(std::size_t bytes, std::align_val_t alignment) {
  // posix_memalign accepts only powers of two that are multiples of sizeof(void*), so smaller
  // alignments are raised: with 8-byte pointers, 4 becomes 8 and 64 stays 64.
  const std::size_t align = static_cast<std::size_t>(alignment) < sizeof(void*)
                                ? sizeof(void*)
                                : static_cast<std::size_t>(alignment);
  if (bytes == 0) bytes = 1;
  for (;;) {
    void* p = nullptr;
    if (::posix_memalign(&p, align, bytes) == 0) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// Turns bad_alloc into the null result of the nothrow forms, after the new-handler loop has had
// its turn. Any other exception that a handler throws meets the noexcept and terminates the
// process.
template <typename F>
void* NoThrow(F allocate) noexcept {
  try {
    return allocate();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return NoThrow([n] { return Allocate(n); });
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return NoThrow([n] { return Allocate(n); });
}
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return NoThrow([n, a] { return AllocateAligned(n, a); });
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return NoThrow([n, a] { return AllocateAligned(n, a); });
}

// All forms can end in free, because memory from malloc and from posix_memalign is released the
// same way; the size and alignment arguments serve only to match the signatures.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
