# The layer rule, enforced by the build. Headers are included by their path from the top of
# the tree ("link/link.h"), but no target gets the top of the tree as an include directory:
# each layer's headers are reached through a directory of its own in the build tree that
# holds only a link to that layer. A target sees the layers it links (their usage
# requirements carry these directories) and nothing else, so an include that crosses the
# rule fails to build. tests/layers/ proves it.

# Makes the headers of `layer` (a top-level directory) reachable for `target` and for
# whatever links it.
function(gasmeter_layer_headers target layer)
  set(root ${PROJECT_BINARY_DIR}/layer_include/${layer})
  file(MAKE_DIRECTORY ${root})
  # Made anew at each configure, so that a moved source tree is followed.
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
