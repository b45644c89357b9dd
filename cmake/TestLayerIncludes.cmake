# Runs the include check on a small tree with known faults and verifies that it
# fails and names exactly these:
#   cmake -DLX_FIXTURE=<tree> -P TestLayerIncludes.cmake
cmake_policy(VERSION 3.16)
set(expected
  "base/b.h:4: includes \"core/c.h\""                 # base/ reaching up
  "core/c.h:5: includes \"../codecs/k.h\""            # a relative path up and across
  "codecs/k.h:3: includes \"formats/f.h\""            # side by side, one way
  "formats/f.h:3: includes \"codecs/k.h\""            # and the other, in angle brackets
  "picture/p.cpp:5: includes \"widgets/w.h\"")        # out of the library
execute_process(
  COMMAND ${CMAKE_COMMAND} -DLX_ROOT=${LX_FIXTURE} -P ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake
  RESULT_VARIABLE result ERROR_VARIABLE report OUTPUT_VARIABLE report_out)
string(APPEND report "${report_out}")
if(result EQUAL 0)
  message(FATAL_ERROR "The include check passed a tree with wrong-way includes:\n${report}")
endif()
foreach(fault ${expected})
  string(FIND "${report}" "${fault}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The include check missed ${fault}:\n${report}")
  endif()
endforeach()
# Every other include of the tree is allowed: no further line may be reported.
string(REGEX MATCHALL "[a-z]+/[a-z]+\\.(h|cpp):[0-9]+: includes" reported "${report}")
list(LENGTH reported count)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
  message(FATAL_ERROR "The include check reported ${count} faults, not ${wanted}:\n${report}")
endif()
