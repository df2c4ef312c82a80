# The compiler and linker flags of a Debian package build (cmake -C this file): dpkg-buildflags'
# with every hardening feature on: _FORTIFY_SOURCE, -fstack-protector-strong, format checks,
# -z relro and -z now (GCC builds position-independent programs by default). The build type's
# own flags come after them (Release: -O3 -DNDEBUG). -g is left out: the package's program is
# stripped and no debug symbols ship. `./dev package` builds with these.
set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
set(ENV{DEB_CFLAGS_MAINT_STRIP} "-g")
set(ENV{DEB_CXXFLAGS_MAINT_STRIP} "-g")
foreach(flags CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  # From the source folder, so that -ffile-prefix-map maps it to ".".
  execute_process(COMMAND dpkg-buildflags --get ${flags}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/..
    OUTPUT_VARIABLE _${flags} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# FORCE: a build folder configured before takes them too.
set(CMAKE_C_FLAGS "${_CPPFLAGS} ${_CFLAGS}" CACHE STRING "dpkg-buildflags' CPPFLAGS and CFLAGS" FORCE)
set(CMAKE_CXX_FLAGS "${_CPPFLAGS} ${_CXXFLAGS}" CACHE STRING "dpkg-buildflags' CPPFLAGS and CXXFLAGS"
  FORCE)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS "${_LDFLAGS}" CACHE STRING "dpkg-buildflags' LDFLAGS" FORCE)
endforeach()
