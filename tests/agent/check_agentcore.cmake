# Checks that agentcore.o leaves the embedded-SQL runtime and zlib to the
# program it is linked into: their symbols are undefined, SQLite is absent.
# Arguments: -DNM=<nm> -DOBJECT=<agentcore.o>
execute_process(COMMAND ${NM} ${OBJECT} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJECT}")
endif()

set(wanted_undefined compress2 uncompress sqlca IIsqInit IIsqConnect
    IIsqDisconnect IIsqPrepare IIsqDescribe IIcsOpen IIcsRetrieve IIcsClose
    IILQisInqSqlio)
foreach(name ${wanted_undefined})
  if(NOT symbols MATCHES "(^|\n) +U ${name}(\n|$)")
    message(FATAL_ERROR "${name} is not an undefined symbol of agentcore.o")
  endif()
endforeach()

# No entry point of the runtime may be defined inside.
if(symbols MATCHES "\n[0-9a-f]+ [A-TV-Z] (II[A-Za-z_]+|sqlca|compress2|uncompress)\n")
  message(FATAL_ERROR "agentcore.o defines ${CMAKE_MATCH_1}")
endif()
if(symbols MATCHES "\n[0-9a-f]+ [A-Za-z] (sqlite3_[A-Za-z0-9_]*)")
  message(FATAL_ERROR "agentcore.o holds SQLite: ${CMAKE_MATCH_1}")
endif()
if(NOT symbols MATCHES "\n[0-9a-f]+ T main\n")
  message(FATAL_ERROR "agentcore.o has no main")
endif()
