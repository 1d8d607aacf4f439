# The resources every Windows program of ours carries, so that Explorer, the taskbar and
# the file's Properties show what it is: the icon (first icon group, id 1), a version
# resource from the one project version, and an application manifest (RT_MANIFEST id 1).
#
#   gasmeter_windows_resources(TARGET DESCRIPTION "what it does" MANIFEST template.manifest.in)
#
# The .rc and the manifest are generated here, so a new version needs no edit in them.

# The holder in packaging/copyright, as the legal copyright of every file we ship.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/copyright gasmeter_copyright_line
     REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: " "" GASMETER_COPYRIGHT "${gasmeter_copyright_line}")
if(NOT GASMETER_COPYRIGHT)
  message(FATAL_ERROR "packaging/copyright has no Copyright: line")
endif()
set(GASMETER_COMPANY "gasmeter developers")

function(gasmeter_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;MANIFEST" "")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  # The variables the templates name.
  set(FILE_NAME ${target}.exe)
  set(INTERNAL_NAME ${target})
  # The manifest's assembly name: gasmeter-read is gasmeter.read.
  string(REPLACE "-" "." ASSEMBLY_NAME ${target})
  set(FILE_DESCRIPTION ${arg_DESCRIPTION})
  # Windows counts versions in four numbers; ours has three (a missing one counts as 0).
  set(VERSION_NUMBERS "")
  foreach(part MAJOR MINOR PATCH)
    set(number ${PROJECT_VERSION_${part}})
    if(number STREQUAL "")
      set(number 0)
    endif()
    string(APPEND VERSION_NUMBERS "${number},")
  endforeach()
  string(APPEND VERSION_NUMBERS 0)
  string(REPLACE "," "." VERSION_QUAD ${VERSION_NUMBERS})
  set(ICON_FILE ${PROJECT_SOURCE_DIR}/packaging/icons/gasmeter.ico)
  set(MANIFEST_FILE ${dir}/${target}.exe.manifest)
  configure_file(${arg_MANIFEST} ${MANIFEST_FILE} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  # windres does not see what the .rc reads; a new icon or manifest must rebuild it.
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${ICON_FILE};${MANIFEST_FILE}")
endfunction()
