# ovpolicy_static_link(TARGET): links the executable TARGET with the static archive of every
# library that has one beside its shared object (gRPC, protobuf, abseil, OpenSSL, ...), the C++
# runtime included, at a fixed address. A program started often and briefly (a test plugin
# launched by every connection) then spends no time loading and relocating some sixty shared
# objects. The C library stays shared. Sanitizer and fuzz builds keep the ordinary link.
function(ovpolicy_static_link target)
  if(NOT OVPOLICY_SANITIZE STREQUAL "" OR OVPOLICY_FUZZ)
    return()
  endif()
  set_target_properties(${target} PROPERTIES CXX_LINKER_LAUNCHER
                        "${CMAKE_COMMAND};-P;${CMAKE_CURRENT_FUNCTION_LIST_DIR}/static_link_launcher.cmake;--")
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -no-pie)
endfunction()
