# The one version of every program and package: project(... VERSION) in the top
# CMakeLists.txt. Programs take it from a generated header, so a new version needs no edit
# anywhere else.
configure_file(${CMAKE_CURRENT_LIST_DIR}/gasmeter_version.h.in
               ${PROJECT_BINARY_DIR}/generated/gasmeter_version.h @ONLY)
add_library(gasmeter_version INTERFACE)
target_include_directories(gasmeter_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
