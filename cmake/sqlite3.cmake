# gasmeter_sqlite3: the SQLite every program links. Linux: the system's library (Debian's
# libsqlite3). Windows: compiled into the static programs from Debian's own source package,
# see cmake/sqlite3_windows.cmake.
if(WIN32)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/sqlite3_windows.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/sqlite3_windows.cmake)
  endif()
else()
  find_package(SQLite3 REQUIRED)
  add_library(gasmeter_sqlite3 INTERFACE)
  target_link_libraries(gasmeter_sqlite3 INTERFACE SQLite::SQLite3)
endif()
