# Debian packages the build links against (installed by scripts/setup).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MPFR REQUIRED IMPORTED_TARGET mpfr gmp)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_package(ICU REQUIRED COMPONENTS uc data)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
if(OVPOLICY_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
# Plugin connections. Protobuf has no CMake config on Debian: its find module comes first.
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(ZLIB REQUIRED)  # gzip of the provider protocols' legacy descriptors
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)  # the tests' HTTP/2 server
