# korvale_warnings(TARGET)
#   the warning set of every target of ours, as errors. With clang also the thread-safety analysis
#   of the annotated locks (core/util/thread_annotations.hpp); GCC has no such analysis.
function(korvale_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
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
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY KORVALE_THREAD_TESTS ${name})
  endif()
endfunction()
