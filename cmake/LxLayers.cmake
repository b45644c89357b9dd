# The library's layers as CMake targets, and the checks that keep them apart.
#
# lx<layer> (lxbase, lxcore, lxcodecs, lxformats, lxpicture): the layer's
#   sources as a static library, linked to the layers it builds on, so the link
#   order is picture, codecs, formats, core, base. A layer without sources yet
#   is an interface library that only passes its lower layers on.
# lxbitmap: the whole library, the one target programs and tests link.
#
# Static link order alone lets a wrong-way reference slip through whenever the
# higher layer happens to be linked anyway, so three checks run with every build:
# - lxlayerincludes: every include in a layer, in widgets/ and in app/ points down the layers
#   (cmake/CheckLayerIncludes.cmake, rules in cmake/LxLayerRules.cmake);
# - lx<layer>_linkcheck: the layer and the layers beneath it linked as one
#   shared object with --no-undefined, so a call into a higher or side-by-side
#   layer is an undefined symbol, and a function defined twice is a duplicate;
# - lxheadercheck: every public header compiled alone, and all of them in one
#   translation unit, so two modules cannot define the same name in lx.
include(${CMAKE_CURRENT_LIST_DIR}/LxLayerRules.cmake)

# Usage requirements every layer shares: include paths from the repository
# root, zlib and threads.
add_library(lxlayer_common INTERFACE)
target_include_directories(lxlayer_common INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(lxlayer_common INTERFACE ZLIB::ZLIB Threads::Threads)

# Shared objects with sanitizers need the sanitizer runtime at link time, which
# clang (unlike gcc) leaves to the program; there the link check is skipped.
set(LX_LINK_CHECK_DEFAULT ON)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (LX_SANITIZE OR LX_TSAN OR LX_FUZZ))
  set(LX_LINK_CHECK_DEFAULT OFF)
endif()
option(LX_LINK_CHECK "Link each layer with the layers beneath it as a shared object with --no-undefined"
       ${LX_LINK_CHECK_DEFAULT})

set(LX_LAYER_FILES "")
foreach(layer ${LX_LAYERS})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${layer}/*.cpp)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${layer}/*.h)
  list(APPEND LX_LAYER_FILES ${sources} ${headers})
  set(below "")
  foreach(used ${LX_LAYER_USES_${layer}})
    list(APPEND below lx${used})
  endforeach()
  if(sources)
    add_library(lx${layer}_objects OBJECT ${sources})
    target_link_libraries(lx${layer}_objects PUBLIC lxlayer_common)
    # Codec arithmetic is fixed bit for bit; keep the compiler from fusing it.
    target_compile_options(lx${layer}_objects PRIVATE -ffp-contract=off)
    add_library(lx${layer} STATIC $<TARGET_OBJECTS:lx${layer}_objects>)
    set_target_properties(lx${layer} PROPERTIES LINKER_LANGUAGE CXX)
    target_link_libraries(lx${layer} PUBLIC ${below} lxlayer_common)
  else()
    add_library(lx${layer} INTERFACE)
    target_link_libraries(lx${layer} INTERFACE ${below} lxlayer_common)
  endif()
endforeach()

foreach(folder ${LX_PROGRAM_FOLDERS})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  list(APPEND LX_LAYER_FILES ${sources})
endforeach()

add_library(lxbitmap INTERFACE)
target_link_libraries(lxbitmap INTERFACE lxpicture)

# Includes point down the layers; checked whenever a library file changes.
set(LX_INCLUDE_STAMP ${CMAKE_BINARY_DIR}/layercheck/includes.stamp)
add_custom_command(OUTPUT ${LX_INCLUDE_STAMP}
  COMMAND ${CMAKE_COMMAND} -DLX_ROOT=${CMAKE_SOURCE_DIR} -DLX_STAMP=${LX_INCLUDE_STAMP}
          -P ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake
  DEPENDS ${LX_LAYER_FILES} ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake
          ${CMAKE_CURRENT_LIST_DIR}/LxLayerRules.cmake
  COMMENT "Checking that includes follow the layers"
  VERBATIM)
add_custom_target(lxlayerincludes ALL DEPENDS ${LX_INCLUDE_STAMP})
# Building any part of the library runs the check.
add_dependencies(lxbase lxlayerincludes)

# Each layer with the layers beneath it, as one shared object without undefined symbols.
if(LX_LINK_CHECK)
  foreach(layer ${LX_LAYERS})
    if(NOT TARGET lx${layer}_objects)
      continue()
    endif()
    set(objects "")
    foreach(reached ${LX_LAYER_REACH_${layer}})
      if(TARGET lx${reached}_objects)
        list(APPEND objects $<TARGET_OBJECTS:lx${reached}_objects>)
      endif()
    endforeach()
    add_library(lx${layer}_linkcheck SHARED ${objects})
    set_target_properties(lx${layer}_linkcheck PROPERTIES LINKER_LANGUAGE CXX
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layercheck)
    target_link_libraries(lx${layer}_linkcheck PRIVATE ZLIB::ZLIB Threads::Threads)
    target_link_options(lx${layer}_linkcheck PRIVATE -Wl,--no-undefined)
  endforeach()
endif()

# Every public header alone (twice, for its include guard) and all together.
file(GLOB_RECURSE LX_PUBLIC_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/base/*.h ${CMAKE_SOURCE_DIR}/core/*.h ${CMAKE_SOURCE_DIR}/codecs/*.h
  ${CMAKE_SOURCE_DIR}/formats/*.h ${CMAKE_SOURCE_DIR}/picture/*.h)
list(SORT LX_PUBLIC_HEADERS)
set(LX_HEADER_CHECK_DIR ${CMAKE_BINARY_DIR}/layercheck/headers)
# Writes a generated source only when its text changes, so a new configure
# does not rebuild the checks.
function(lx_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()
set(LX_HEADER_CHECK_SOURCES "")
set(all_text "// Every public header of the library in one translation unit.\n")
foreach(header ${LX_PUBLIC_HEADERS})
  string(MAKE_C_IDENTIFIER ${header} stem)
  set(source ${LX_HEADER_CHECK_DIR}/${stem}.cpp)
  lx_write_if_changed(${source} "// ${header} on its own.\n#include \"${header}\"\n#include \"${header}\"\n")
  list(APPEND LX_HEADER_CHECK_SOURCES ${source})
  string(APPEND all_text "#include \"${header}\"\n")
endforeach()
lx_write_if_changed(${LX_HEADER_CHECK_DIR}/all_headers.cpp "${all_text}")
list(APPEND LX_HEADER_CHECK_SOURCES ${LX_HEADER_CHECK_DIR}/all_headers.cpp)
add_library(lxheadercheck OBJECT ${LX_HEADER_CHECK_SOURCES})
target_link_libraries(lxheadercheck PRIVATE lxlayer_common)
