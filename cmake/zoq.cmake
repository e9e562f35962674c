# ZOQ_MODULES: when set (a list of directory names), only those modules,
# their tests, benchmarks and fuzzers are configured. Empty means everything.
set(ZOQ_MODULES "" CACHE STRING "Directories to configure; empty for all")

function(zoq_wanted name out)
  if(NOT ZOQ_MODULES OR name IN_LIST ZOQ_MODULES)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Adds every subdirectory of the current source directory that has a
# CMakeLists.txt and is wanted.
function(zoq_add_children)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    zoq_wanted(${child} wanted)
    if(wanted AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
