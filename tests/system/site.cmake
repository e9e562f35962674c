# zoq_system_site: the whole-installation harness (site.cpp) shared by the
# system tests and the system benchmarks, and exit_probe, the driver that
# records the agent's exit. The programs' paths are built in (the password
# check is zoqdb's when it is built); the environment variables ZOQSERVER,
# INGAGENT and EXIT_PROBE override them.
if(NOT TARGET zoq_system_site)
  add_executable(exit_probe ${PROJECT_SOURCE_DIR}/tests/system/exit_probe.cpp)
  add_library(zoq_system_site STATIC ${PROJECT_SOURCE_DIR}/tests/system/site.cpp)
  target_link_libraries(zoq_system_site PUBLIC zoq_client zoq_esql SQLite::SQLite3 Threads::Threads)
  target_compile_definitions(zoq_system_site PRIVATE
    ZOQ_ZOQSERVER_PATH="$<TARGET_FILE:zoqserver>"
    ZOQ_INGAGENT_PATH="$<TARGET_FILE:ingagent>"
    ZOQ_EXIT_PROBE_PATH="$<TARGET_FILE:exit_probe>"
    ZOQ_CHECKPW="$<IF:$<TARGET_EXISTS:zoqdb>,$<TARGET_FILE:zoqdb> checkpw,/bin/false>")
  add_dependencies(zoq_system_site zoqserver ingagent exit_probe)
  if(TARGET zoqdb)
    add_dependencies(zoq_system_site zoqdb)
  endif()
endif()
