# Precompiled headers made from an installed header (GoogleTest's, Qt's),
# which a compiler cache accepts across clones. Clang only: with another
# compiler (the release build's gcc) the functions do nothing and the
# objects parse their headers as before.
#
# qv_add_pch(HOLDER HEADER [OPTIONS OPTION...] [LIBRARIES LIBRARY...])
# compiles HEADER, a header outside the checkout, into a precompiled
# header: the object of the OBJECT library HOLDER. tools/compile_pch.sh
# compiles it from / without the -I folders, so that it holds no path of
# this clone, and its bytes are the same in every clone. HOLDER links the
# LIBRARY targets its users link and takes the OPTIONS they add, so that it
# compiles with their options (a precompiled header is refused by a compile
# whose language options differ).
#
# qv_use_pch(TARGET HOLDER) makes TARGET's objects start from HOLDER's
# header. ccache takes objects that use a precompiled header only with the
# sloppiness its manual gives for them, and hashes the header's bytes.
set(qv_pch_launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
if(qv_pch_launcher)
  set(qv_pch_launcher env CCACHE_SLOPPINESS=pch_defines,time_macros ${qv_pch_launcher})
endif()
set(QV_COMPILE_PCH ${CMAKE_CURRENT_LIST_DIR}/compile_pch.sh)

function(qv_add_pch holder header)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "OPTIONS;LIBRARIES")
  set_source_files_properties(${header} PROPERTIES LANGUAGE CXX)
  add_library(${holder} OBJECT ${header})
  target_link_libraries(${holder} PRIVATE ${arg_LIBRARIES})
  # The header's templates that its own inline code uses (GoogleTest's
  # matchers and printers, Qt's containers) are instantiated once in it,
  # not again in every object that starts from it.
  target_compile_options(${holder} PRIVATE -fpch-instantiate-templates ${arg_OPTIONS})
  # The object is named after the header's own path.
  string(REGEX REPLACE "^/" "" relative ${header})
  set_target_properties(${holder} PROPERTIES
    CXX_COMPILER_LAUNCHER "sh;${QV_COMPILE_PCH}"
    QV_PCH_FILE ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${holder}.dir/${relative}.o)
endfunction()

# Each source depends on the header's file, not only on the holder target:
# Ninja starts a target's compiles without waiting for the objects of the
# targets it depends on.
function(qv_use_pch name holder)
  if(NOT TARGET ${holder})
    return()
  endif()
  get_target_property(pch ${holder} QV_PCH_FILE)
  target_compile_options(${name} PRIVATE "SHELL:-include-pch ${pch}")
  get_target_property(sources ${name} SOURCES)
  set_property(SOURCE ${sources} APPEND PROPERTY OBJECT_DEPENDS ${pch})
  add_dependencies(${name} ${holder})
  set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${qv_pch_launcher}")
endfunction()
