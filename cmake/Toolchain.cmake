# Compiler flags, sanitizers, ccache and mold.
include(CheckLinkerFlag)

add_compile_options(-Wall -Wextra)
if(OVPOLICY_WERROR)
  add_compile_options(-Werror)
endif()

if(OVPOLICY_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(OVPOLICY_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT OVPOLICY_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OVPOLICY_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The fuzz build: coverage feedback and address and undefined-behaviour checks in every library.
if(OVPOLICY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OVPOLICY_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Assertions stay on while fuzzing, whatever the build type says: those of the code and its
  # libraries (-UNDEBUG after the build type's -DNDEBUG) and the standard library's own checks
  # (bounds of operator[], front() of an empty container, ...).
  add_compile_options(-UNDEBUG -D_GLIBCXX_ASSERTIONS)
endif()

find_program(OVPOLICY_CCACHE ccache)
if(OVPOLICY_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # A clone in another folder still hits the cache when paths are relative to the checkout.
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      ${OVPOLICY_CCACHE})
endif()

check_linker_flag(CXX -fuse-ld=mold OVPOLICY_HAVE_MOLD)
if(OVPOLICY_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
