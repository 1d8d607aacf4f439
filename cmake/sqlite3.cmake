# gasmeter_sqlite3: the SQLite every program links. Linux: the system's library (Debian's
# libsqlite3). Windows: compiled into the static programs from Debian's own source package,
# see cmake/sqlite3_windows.cmake.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/sqlite3_windows.cmake)
else()
  find_package(SQLite3 REQUIRED)
  add_library(gasmeter_sqlite3 INTERFACE)
  if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
    # A static build (the real-UART guest's programs, which run where there is no library at
    # all): Debian's static SQLite, with what it takes from the C library.
    find_library(GASMETER_SQLITE3_STATIC NAMES libsqlite3.a REQUIRED)
    target_include_directories(gasmeter_sqlite3 INTERFACE ${SQLite3_INCLUDE_DIRS})
    target_link_libraries(gasmeter_sqlite3 INTERFACE ${GASMETER_SQLITE3_STATIC} Threads::Threads
                                                     m dl)
  else()
    target_link_libraries(gasmeter_sqlite3 INTERFACE SQLite::SQLite3)
  endif()
endif()
