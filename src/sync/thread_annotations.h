// Annotations that clang's thread-safety analysis (-Wthread-safety) reads: which mutex guards a
// member, which a function needs held or must not hold, and which functions take or give one
// up. Under g++ they expand to nothing. They carry the OV_ prefix because abseil (reached
// through gRPC's headers) defines the unprefixed names.
#pragma once

// Thread-safety: macros only.

#if defined(__clang__)
#define OV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OV_THREAD_ANNOTATION(x)
#endif

/// The member may be read or written only with the given mutex held.
#define OV_GUARDED_BY(x) OV_THREAD_ANNOTATION(guarded_by(x))
/// What the pointer member points to may be touched only with the given mutex held.
#define OV_PT_GUARDED_BY(x) OV_THREAD_ANNOTATION(pt_guarded_by(x))
/// The function must be called with the given mutexes held.
#define OV_REQUIRES(...) OV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// The function must be called with the given mutexes held at least shared.
#define OV_REQUIRES_SHARED(...) OV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
/// The function must be called without the given mutexes held (it takes them itself).
#define OV_EXCLUDES(...) OV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
/// The function takes the given mutexes (or, on a member of a mutex type, the object itself).
#define OV_ACQUIRE(...) OV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// The function takes the given mutexes (or the object itself) shared.
#define OV_ACQUIRE_SHARED(...) OV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
/// The function takes the mutex when it returns the given value.
#define OV_TRY_ACQUIRE(...) OV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
/// The function gives up the given mutexes (or the object itself).
#define OV_RELEASE(...) OV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/// The function gives up the given mutexes (or the object itself), held shared.
#define OV_RELEASE_SHARED(...) OV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
/// The class is a mutex: something that can be held.
#define OV_CAPABILITY(name) OV_THREAD_ANNOTATION(capability(name))
/// The class holds a mutex for its own lifetime (a scoped lock).
#define OV_SCOPED_CAPABILITY OV_THREAD_ANNOTATION(scoped_lockable)
/// The function's locking is not checked; every use says why beside it.
#define OV_NO_THREAD_SAFETY_ANALYSIS OV_THREAD_ANNOTATION(no_thread_safety_analysis)
