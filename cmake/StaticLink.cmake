# ovpolicy_static_link(TARGET): links the executable TARGET with the static archive of every
# library that has one beside its shared object (gRPC, protobuf, abseil, OpenSSL, ...), the C++
# runtime included, at a fixed address. A program started often and briefly (`ovpolicy` itself,
# a test plugin launched by every connection) then spends no time loading and relocating some
# sixty shared objects. The C library stays shared. Sanitizer and fuzz builds keep the ordinary link
# (OVPOLICY_STATIC_LINK is OFF there).
if(OVPOLICY_SANITIZE STREQUAL "" AND NOT OVPOLICY_FUZZ)
  set(OVPOLICY_STATIC_LINK ON)
else()
  set(OVPOLICY_STATIC_LINK OFF)
endif()
if(OVPOLICY_STATIC_LINK)
  # Every function in a section of its own, so that the program's link can place the code a job
  # runs together (cmake/TextOrder.cmake).
  add_compile_options(-ffunction-sections)
endif()

function(ovpolicy_static_link target)
  if(NOT OVPOLICY_STATIC_LINK)
    return()
  endif()
  set_target_properties(${target} PROPERTIES CXX_LINKER_LAUNCHER
                        "${CMAKE_COMMAND};-P;${CMAKE_CURRENT_FUNCTION_LIST_DIR}/static_link_launcher.cmake;--")
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -no-pie)
  if(OVPOLICY_HAVE_MOLD)
    # The start-up code of every library (.text.startup) in one place, as GNU ld places it:
    # spread through the code it costs a page fault per initialiser at every start.
    target_link_options(${target} PRIVATE -Wl,-z,keep-text-section-prefix)
  endif()
endfunction()
