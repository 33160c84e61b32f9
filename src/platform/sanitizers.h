// Which sanitizer this build is instrumented with, for the code and tests that must know.
#pragma once

// Thread-safety: constants only.
namespace ovpolicy::platform {

#if defined(__SANITIZE_THREAD__)
#define OVPOLICY_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OVPOLICY_THREAD_SANITIZER 1
#endif
#endif

/// Whether this build runs under the thread sanitizer.
#ifdef OVPOLICY_THREAD_SANITIZER
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
#define OVPOLICY_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVPOLICY_ADDRESS_SANITIZER 1
#endif
#endif

/// Whether this build runs under the address sanitizer.
#ifdef OVPOLICY_ADDRESS_SANITIZER
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

/// Whether protobuf reflection may reach map fields. Not under the thread sanitizer: there the
/// generated code lays a map field out with two access counters more than Debian's libprotobuf,
/// which is not built with the sanitizer, so the library's map reflection (text format, JSON,
/// reflection's own accessors) reads the wrong members and crashes.
inline constexpr bool kProtobufMapReflection = !kThreadSanitizer;

/// Why a test is skipped where `kProtobufMapReflection` is false.
inline constexpr const char* kNoProtobufMapReflection =
    "the thread sanitizer's protobuf map fields are laid out otherwise than in the "
    "uninstrumented libprotobuf, so their reflection crashes";

}  // namespace ovpolicy::platform
