# Fails when the engine's facade, included alone, brings in an engine-internal header, the audio,
# icecast or backend modules, or any Asio header beyond what <asio/awaitable.hpp> itself needs.
#   cmake -DCXX=... -DFLAGS=... -DSOURCE=... -DDEPFILE=... -DSTAMP=... -P check_facade.cmake
# FLAGS holds the compile flags (standard, include paths, definitions), separated by "|".
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" FLAGS "${FLAGS}")
function(headers_of out source depfile target)
  execute_process(
    COMMAND ${CXX} ${FLAGS} -c -o /dev/null -MD -MF ${depfile} -MT ${target} ${source}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_facade: ${source} does not compile alone:\n${err}")
  endif()
  file(READ ${depfile} deps)
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX REPLACE "^[^:]*:" "" deps "${deps}")
  string(REGEX REPLACE "[ \t\n]+" ";" deps "${deps}")
  list(FILTER deps EXCLUDE REGEX "^$")
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

get_filename_component(work ${DEPFILE} DIRECTORY)
file(WRITE ${work}/awaitable_only.cpp "#include <asio/awaitable.hpp>\n")
headers_of(baseline ${work}/awaitable_only.cpp ${work}/awaitable_only.d awaitable_only)
headers_of(facade ${SOURCE} ${DEPFILE} ${STAMP})

set(allowed_engine dudezodazoz core_deps core_options maintenance_guard snapshot_channel timing)
set(bad "")
foreach(h IN LISTS facade)
  if(h MATCHES "/core/(audio|icecast|backend)/")
    list(APPEND bad ${h})
  elseif(h MATCHES "/core/engine/([a-z_/]+)\\.hpp$")
    if(NOT CMAKE_MATCH_1 IN_LIST allowed_engine)
      list(APPEND bad ${h})
    endif()
  elseif(h MATCHES "/asio/" AND NOT h IN_LIST baseline)
    list(APPEND bad ${h})
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "check_facade: core/engine/dudezodazoz.hpp brings in:\n  ${text}")
endif()
file(TOUCH ${STAMP})
