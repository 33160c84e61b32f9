# ovpolicy_text_order(TARGET FILE): links the statically linked executable TARGET with lld, its
# code placed in the order of the functions FILE lists (scripts/text-order writes the list from
# profiles of the program's jobs). The code a job runs then lies together instead of spread
# through the whole text: a page fault maps a window of neighbouring pages, so a job maps far
# fewer of the program's pages and starts faster. The list only orders: a function it names that
# the program no longer has is skipped, and one it lacks keeps the linker's own place, so a list
# older than the code costs placement, never the build. Without lld, or in sanitizer and fuzz
# builds, TARGET links as before. The test TARGET_text_order checks the placement.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld OVPOLICY_HAVE_LLD)

function(ovpolicy_text_order target file)
  if(NOT OVPOLICY_STATIC_LINK OR NOT OVPOLICY_HAVE_LLD OR NOT EXISTS ${file})
    return()
  endif()
  # In place of the directory's mold, which g++ would prefer whatever the order of the options.
  get_target_property(options ${target} LINK_OPTIONS)
  if(options)
    list(REMOVE_ITEM options -fuse-ld=mold)
    set_property(TARGET ${target} PROPERTY LINK_OPTIONS ${options})
  endif()
  target_link_options(${target} PRIVATE -fuse-ld=lld -Wl,-z,keep-text-section-prefix
                      -Wl,--symbol-ordering-file=${file} -Wl,--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
  add_test(NAME ${target}_text_order
           COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/text_order_check.sh $<TARGET_FILE:${target}>
                   ${file})
endfunction()
