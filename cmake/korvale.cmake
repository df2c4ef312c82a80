# korvale_warnings(TARGET)
#   the warning set of every target of ours, as errors with KORVALE_WERROR (the presets of
#   `./dev test`). With clang also the thread-safety analysis of the annotated locks
#   (core/util/thread_annotations.hpp); GCC has no such analysis.
function(korvale_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic $<$<BOOL:${KORVALE_WERROR}>:-Werror>
    -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual -Wformat=2
    -Wmissing-declarations -Wundef)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wduplicated-cond)
    # GCC 12 reports false -Wrestrict overlaps inside std::string's operator+ when optimising (its
    # bug 105329).
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
    # libstdc++ 12's std::stable_sort calls its own deprecated std::get_temporary_buffer, which
    # clang reports at our call; GCC's builds keep the warning.
    target_compile_options(${target} PRIVATE -Wno-deprecated-declarations)
  endif()
endfunction()

# korvale_gcc12_false_positive(WARNING SOURCES ...)
#   turns -WWARNING off for SOURCES (of this folder's targets) in optimised GCC 12 builds, where
#   it reports what is not there; the caller says in one line what it misreads. Debug builds and
#   other compilers keep the warning.
function(korvale_gcc12_false_positive warning)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS
      $<$<NOT:$<CONFIG:Debug>>:-Wno-${warning}>)
  endif()
endfunction()

# korvale_warnings_in(DIR)
#   the warning set on every library and program defined in DIR and its subfolders (the test
#   support and the benchmarks, which are no modules).
function(korvale_warnings_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      korvale_warnings(${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    korvale_warnings_in(${d})
  endforeach()
endfunction()

# korvale_module(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   one folder = one static library korvale_NAME; include paths start at the repository root.
#   DEPS are the modules and libraries whose headers appear in the module's headers; PRIVATE_DEPS
#   the ones only its sources use.
function(korvale_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(korvale_${name} STATIC ${ARG_SOURCES})
  target_include_directories(korvale_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(korvale_${name} PUBLIC ${ARG_DEPS} Threads::Threads
                                        PRIVATE ${ARG_PRIVATE_DEPS})
  korvale_warnings(korvale_${name})
  set(core_dir ${PROJECT_SOURCE_DIR}/core)
  cmake_path(IS_PREFIX core_dir "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE in_core)
  if(in_core)
    set_property(GLOBAL APPEND PROPERTY KORVALE_CORE_LIBRARIES korvale_${name})
  endif()
endfunction()

# korvale_test(NAME SOURCES ... [DEPS ...] [LABELS unit|peer|slow|threads ...] [TIMEOUT seconds])
#   one GoogleTest executable registered with CTest under its labels and a time-out. The label
#   `threads` marks a test whose code under test runs on more than one thread: the tsan preset
#   builds and runs those only.
function(korvale_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} korvale_testing_main)
  korvale_warnings(${name})
  if(KORVALE_PCH)
    korvale_sources_where(engine_units ${name} "${KORVALE_ENGINE_PCH_WHERE}")
    if(engine_units)
      korvale_reuse_pch(${name} korvale_engine_test_pch WHERE "${KORVALE_ENGINE_PCH_WHERE}")
    else()
      korvale_reuse_pch(${name} korvale_test_pch)
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  # CTest starts the costliest tests first. A fresh clone has no timings of earlier runs, so the
  # long ones are named: the soaks and the tests of real peers, which mostly wait, run beside
  # the short ones instead of after them.
  set(cost 1)
  if("soak" IN_LIST ARG_LABELS)
    set(cost 1000)
  elseif("e2e" IN_LIST ARG_LABELS)
    set(cost 100)
  elseif("peer" IN_LIST ARG_LABELS)
    set(cost 10)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} COST ${cost})
  # The tsan preset builds these. The soaks are left out of it: within the time budget of
  # `./dev test` they run once, under ASan; `./dev soak` runs them for longer.
  if("threads" IN_LIST ARG_LABELS AND NOT "soak" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY KORVALE_THREAD_TESTS ${name})
  endif()
endfunction()

# Precompiled headers (KORVALE_PCH; the presets of `./dev test` turn it on). A header seen by
# many translation units is parsed once per build: the engine's (core/engine/kernel/core.hpp
# alone takes seconds per unit) and GoogleTest's. The dev preset keeps them off, so that its builds still
# catch a missing include. -Winvalid-pch turns a header that cannot be used into an error rather
# than a silent slow build.

# korvale_sources_where(OUT TARGET REGEX)
#   the sources of TARGET with a line that matches REGEX.
function(korvale_sources_where out target regex)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(found)
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
    file(STRINGS ${src} hits REGEX "${regex}")
    if(hits)
      list(APPEND found ${src})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Units that include none of a large precompiled header's headers build faster without it: GCC
# instantiates the header's pending templates in every unit that takes it.
function(korvale_skip_pch_unless target regex)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  korvale_sources_where(taking ${target} "${regex}")
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
    if(NOT src IN_LIST taking)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# korvale_pch(TARGET [WHERE REGEX] HEADERS ...)
#   a precompiled header of TARGET's own, built from its flags; with WHERE, only for the sources
#   with a line that matches REGEX.
function(korvale_pch target)
  cmake_parse_arguments(ARG "" "WHERE" "HEADERS" ${ARGN})
  if(KORVALE_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
    if(ARG_WHERE)
      korvale_skip_pch_unless(${target} "${ARG_WHERE}")
    endif()
  endif()
endfunction()

# korvale_pch_holder(NAME DEPS ... HEADERS ...)
#   an object library that only builds a precompiled header, with the flags and include paths
#   that DEPS bring, for the targets that share it (korvale_reuse_pch).
function(korvale_pch_holder name)
  cmake_parse_arguments(ARG "" "" "DEPS;HEADERS" ${ARGN})
  if(NOT KORVALE_PCH)
    return()
  endif()
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Builds the precompiled header of ${name}.\n")
  add_library(${name} OBJECT ${src})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  korvale_warnings(${name})
  korvale_pch(${name} HEADERS ${ARG_HEADERS})
endfunction()

# korvale_reuse_pch(TARGET HOLDER [WHERE REGEX])
#   TARGET compiles with HOLDER's precompiled header (their flags must be the same); with WHERE,
#   only its sources with a line that matches REGEX.
function(korvale_reuse_pch target holder)
  cmake_parse_arguments(ARG "" "WHERE" "" ${ARGN})
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${holder})
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  if(ARG_WHERE)
    korvale_skip_pch_unless(${target} "${ARG_WHERE}")
  endif()
endfunction()
