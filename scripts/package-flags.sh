# Sourced by the scripts that build what goes into a Debian package: sets package_settings,
# the CMake options every Debian package is built with (dpkg-buildflags: optimisation, stack
# protector, _FORTIFY_SOURCE, format checks, RELRO) plus immediate binding. The test command
# builds its main tree with them, so that the packages are made from the very programs whose
# tests have just passed.
package_settings=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
)
