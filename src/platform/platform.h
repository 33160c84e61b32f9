// The operating system and architecture this program is built for, in the words of download
// platform strings ("linux", "amd64"). A build for any other target fails to compile.
#pragma once

#include <string_view>

// Thread-safety: constants only.
namespace ovpolicy::platform {

#if defined(__linux__)
/// The operating system of this build.
inline constexpr std::string_view kOS = "linux";
#else
#error "ovpolicy builds for Linux only"
#endif

#if defined(__x86_64__)
/// The processor architecture of this build.
inline constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "arm64";
#else
#error "ovpolicy builds for x86-64 (amd64) and AArch64 (arm64) only"
#endif

namespace detail {
template <std::size_t N>
struct Joined {
  char Text[N + 1] = {};
};
constexpr auto JoinPlatform() {
  Joined<kOS.size() + 1 + kArch.size()> out;
  std::size_t n = 0;
  for (char c : kOS) out.Text[n++] = c;
  out.Text[n++] = '_';
  for (char c : kArch) out.Text[n++] = c;
  return out;
}
inline constexpr auto kJoined = JoinPlatform();
}  // namespace detail

/// The platform string of this build: the operating system, "_" and the architecture
/// ("linux_amd64").
inline constexpr std::string_view kPlatform{detail::kJoined.Text, kOS.size() + 1 + kArch.size()};

}  // namespace ovpolicy::platform
