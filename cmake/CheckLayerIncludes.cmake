# Checks that every include in the library's layers, the widget layer and the program
# points down the layers:
#   cmake -DLX_ROOT=<source tree> [-DLX_STAMP=<file>] -P CheckLayerIncludes.cmake
# An include of a folder of the tree that the including layer may not use
# (a higher layer, the side-by-side layer, widgets/, app/, tests/, ...) is
# reported with its file and line, and the script fails. Includes that lead
# outside the tree (the standard library, zlib) are not looked at. On success
# the stamp file is written.
cmake_policy(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/LxLayerRules.cmake)

if(NOT LX_ROOT)
  message(FATAL_ERROR "LX_ROOT is not set")
endif()
get_filename_component(root "${LX_ROOT}" ABSOLUTE)

# The top-level folders of the tree: what an include could reach by path.
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
set(folders "")
foreach(entry ${entries})
  if(IS_DIRECTORY "${root}/${entry}")
    list(APPEND folders ${entry})
  endif()
endforeach()

set(faults "")
foreach(layer ${LX_LAYERS} ${LX_PROGRAM_FOLDERS})
  file(GLOB_RECURSE files "${root}/${layer}/*.h" "${root}/${layer}/*.cpp")
  foreach(file ${files})
    file(RELATIVE_PATH shown "${root}" "${file}")
    get_filename_component(dir "${file}" DIRECTORY)
    # One list element per line; characters that would split or join list
    # elements are masked first (only the include lines are looked at).
    file(READ "${file}" text)
    string(REGEX REPLACE "[][;\\]" "_" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(included "${CMAKE_MATCH_1}")
      # A path beside the including file wins, as the compiler looks there first.
      if(EXISTS "${dir}/${included}")
        get_filename_component(target "${dir}/${included}" ABSOLUTE)
      else()
        get_filename_component(target "${root}/${included}" ABSOLUTE)
      endif()
      file(RELATIVE_PATH relative "${root}" "${target}")
      if(relative MATCHES "^\\.\\./" OR NOT relative MATCHES "/")
        continue()
      endif()
      string(REGEX MATCH "^[^/]+" folder "${relative}")
      if(NOT folder IN_LIST folders)
        continue()
      endif()
      if(NOT folder IN_LIST LX_LAYER_REACH_${layer})
        string(REPLACE ";" "/, " allowed "${LX_LAYER_REACH_${layer}}/")
        string(APPEND faults "\n  ${shown}:${number}: includes \"${included}\"; ${layer}/ may include only from ${allowed}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes against the direction of the layers:${faults}")
endif()
if(LX_STAMP)
  file(WRITE "${LX_STAMP}" "")
endif()
