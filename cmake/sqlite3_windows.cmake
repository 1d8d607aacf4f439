# gasmeter_sqlite3 for the Windows programs: SQLite compiled into each static exe from the
# amalgamation scripts/sqlite-windows.sh makes of Debian's own source package (the release
# and the Debian patches of the libsqlite3-0 the Linux programs use). The repository holds
# no copy of SQLite: the amalgamation is kept outside the tree, and the script is run here
# to find it (making it first on a machine that has none yet).
#
# GASMETER_SQLITE3_SOURCE_DIR names a directory with sqlite3.c and sqlite3.h to use instead.
set(GASMETER_SQLITE3_SOURCE_DIR "" CACHE PATH
    "SQLite amalgamation for the Windows build (empty: scripts/sqlite-windows.sh makes or finds it)")

set(gasmeter_sqlite3_dir ${GASMETER_SQLITE3_SOURCE_DIR})
if(NOT gasmeter_sqlite3_dir)
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/sqlite-windows.sh
    OUTPUT_VARIABLE gasmeter_sqlite3_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE gasmeter_sqlite3_result)
  if(NOT gasmeter_sqlite3_result EQUAL 0)
    message(FATAL_ERROR "scripts/sqlite-windows.sh could not make SQLite for the Windows build "
                        "(its message is above); or name an amalgamation with "
                        "-DGASMETER_SQLITE3_SOURCE_DIR=DIR")
  endif()
endif()
if(NOT EXISTS ${gasmeter_sqlite3_dir}/sqlite3.c OR NOT EXISTS ${gasmeter_sqlite3_dir}/sqlite3.h)
  message(FATAL_ERROR "No SQLite amalgamation (sqlite3.c, sqlite3.h) in '${gasmeter_sqlite3_dir}'")
endif()
message(STATUS "SQLite for the Windows programs: ${gasmeter_sqlite3_dir}")

enable_language(C)
add_library(gasmeter_sqlite3 STATIC ${gasmeter_sqlite3_dir}/sqlite3.c)
# Only sqlite3.h is in that directory beside the amalgamation itself.
target_include_directories(gasmeter_sqlite3 SYSTEM PUBLIC ${gasmeter_sqlite3_dir})
target_compile_definitions(gasmeter_sqlite3 PRIVATE
  # Serialized: a connection may be used from any thread (the window records off its own
  # thread), as with Debian's library on Linux.
  SQLITE_THREADSAFE=1
  # Nothing is ever loaded into the programs: no extension loading at all.
  SQLITE_OMIT_LOAD_EXTENSION
  # As Debian builds it, so that the store behaves the same on both systems: deleted
  # content overwritten with zeros (a removed reading does not linger in the file), URI
  # file names understood, LIKE never matching a blob, the same limits.
  SQLITE_SECURE_DELETE
  SQLITE_USE_URI=1
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_MAX_VARIABLE_NUMBER=250000
  # Not used by the store, and each costs size and a surface: the deprecated and the
  # shared-cache interfaces, the progress callback, the tracing interface.
  SQLITE_OMIT_DEPRECATED
  SQLITE_OMIT_SHARED_CACHE
  SQLITE_OMIT_PROGRESS_CALLBACK
  SQLITE_DEFAULT_MEMSTATUS=0)
# SQLite's own code: its warnings are not ours to fix, and its debug information would only
# make the programs larger (it is built with the tree's optimisation).
target_compile_options(gasmeter_sqlite3 PRIVATE -w -g0)
