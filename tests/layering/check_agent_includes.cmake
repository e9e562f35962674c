# Fails when a file outside agent/ includes an agent/ header other than
# agent/rlog.h and agent/strutil.h, or when those two include a project
# header. The agent's own tests and fuzzer (tests/agent, fuzz/agent) belong
# to the agent and may include all of it.
# Usage: cmake -DSOURCE=<source tree> -P check_agent_includes.cmake
cmake_minimum_required(VERSION 3.20)
set(include_re "^[ \t]*#[ \t]*include[ \t]*\"")
set(base "agent/rlog.h" "agent/strutil.h")
set(problems "")

foreach(header ${base})
  file(STRINGS ${SOURCE}/${header} lines REGEX "${include_re}")
  foreach(line ${lines})
    string(APPEND problems "${header} (base layer) includes the project: ${line}\n")
  endforeach()
endforeach()

# Every module: a top-level directory with a CMakeLists.txt.
file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(dir ${dirs})
  if(dir STREQUAL "agent" OR NOT EXISTS ${SOURCE}/${dir}/CMakeLists.txt)
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/${dir}/*.cpp ${SOURCE}/${dir}/*.h)
  foreach(file ${files})
    if(file MATCHES "^(tests|fuzz)/agent/")
      continue()
    endif()
    file(STRINGS ${SOURCE}/${file} lines REGEX "${include_re}agent/")
    foreach(line ${lines})
      string(REGEX MATCH "agent/[^\"]*" included "${line}")
      if(NOT included IN_LIST base)
        string(APPEND problems "${file} includes ${included}, which is not the agent's base layer\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "agent/ layering broken:\n${problems}")
endif()
