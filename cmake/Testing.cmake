# Helpers for libraries and their tests.
enable_testing()
include(GoogleTest)

# ovpolicy_library(NAME SOURCES... [DEPS libs...]): a static library rooted at src/.
function(ovpolicy_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# ovpolicy_test(NAME SOURCES... [DEPS libs...]): a GoogleTest program registered with CTest.
function(ovpolicy_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main
                        Threads::Threads)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# ovpolicy_package(NAME [DEPS libs...]): the library of the current directory from its *.cpp
# files, and its test program from the *_test.cpp files beside them.
function(ovpolicy_package name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(srcs ${all})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  ovpolicy_library(${name} SOURCES ${srcs} DEPS ${ARG_DEPS})
  if(tests)
    string(REGEX REPLACE "^ovpolicy_" "" short ${name})
    ovpolicy_test(${short}_test SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# ovpolicy_benchmark(NAME SOURCES... [DEPS libs...]): a Google Benchmark program, built, not run.
function(ovpolicy_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# ovpolicy_position_independent(TARGET): every static library of the project that TARGET links,
# directly or through others, compiled position-independent so that a shared TARGET (the command
# module, src/main/module) can take them in; calls inside a library still bind directly.
function(ovpolicy_position_independent target)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(deps ${current} LINK_LIBRARIES)
    foreach(dep IN LISTS deps)
      if(NOT TARGET ${dep} OR dep IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${dep})
      get_target_property(imported ${dep} IMPORTED)
      get_target_property(type ${dep} TYPE)
      if(NOT imported AND type STREQUAL "STATIC_LIBRARY")
        set_target_properties(${dep} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_compile_options(${dep} PRIVATE -fno-semantic-interposition)
        list(APPEND pending ${dep})
      endif()
    endforeach()
  endwhile()
endfunction()
