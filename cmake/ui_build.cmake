# Builds the front end's production bundle into ui/dist, only when its inputs changed since the
# last build made through this script, whichever build folder (or `./dev`) made it: `npm ci`
# when package-lock.json changed, then `npm run build` when a source, the page, the public
# files or the configuration changed. The state is kept in STATE_DIR, shared by every preset.
# STAMP (optional) is rewritten only when the bundle differs from what it last recorded, so
# that what embeds ui/dist rebuilds only then. WEBSITE_HOST (optional) is the build's
# KORVALE_WEBSITE_HOST; without it the page takes that setting's default (app/config/services.cmake).
#   cmake -DUI_DIR=<ui> -DSTATE_DIR=<dir> [-DSTAMP=<file>] [-DWEBSITE_HOST=<host>] -P ui_build.cmake
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${STATE_DIR})
# Two build folders building at once wait for each other here.
file(LOCK ${STATE_DIR}/lock GUARD PROCESS TIMEOUT 1800)

function(hash_files out)
  set(all "")
  foreach(f IN LISTS ARGN)
    if(EXISTS ${f} AND NOT IS_DIRECTORY ${f})
      file(SHA256 ${f} h)
      file(RELATIVE_PATH rel ${UI_DIR} ${f})
      string(APPEND all "${rel} ${h}\n")
    endif()
  endforeach()
  string(SHA256 digest "${all}")
  set(${out} ${digest} PARENT_SCOPE)
endfunction()

function(read_state name out)
  set(value "")
  if(EXISTS ${STATE_DIR}/${name})
    file(READ ${STATE_DIR}/${name} value)
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(run what)
  message(STATUS "front end: ${what}")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "front end: ${what} failed (${result})")
  endif()
endfunction()

hash_files(lock_hash ${UI_DIR}/package-lock.json)
read_state(installed installed)
if(NOT lock_hash STREQUAL installed OR NOT EXISTS ${UI_DIR}/node_modules/.package-lock.json)
  run("npm ci" npm ci --no-audit --no-fund --loglevel=error)
  file(WRITE ${STATE_DIR}/installed ${lock_hash})
  file(REMOVE ${STATE_DIR}/built)
endif()

file(GLOB_RECURSE inputs ${UI_DIR}/src/* ${UI_DIR}/public/* ${UI_DIR}/tools/*)
list(SORT inputs)
hash_files(input_hash ${inputs} ${UI_DIR}/index.html ${UI_DIR}/vite.config.ts
  ${UI_DIR}/tsconfig.json ${UI_DIR}/package.json
  ${UI_DIR}/package-lock.json)
# The same bundle whether the setting came from a build folder or from its default.
if(NOT WEBSITE_HOST)
  set(_setting "^set\\(KORVALE_WEBSITE_HOST \"([^\"]*)\".*")
  file(STRINGS ${UI_DIR}/../app/config/services.cmake _line REGEX "${_setting}")
  string(REGEX REPLACE "${_setting}" "\\1" WEBSITE_HOST "${_line}")
endif()
set(ENV{KORVALE_WEBSITE_HOST} "${WEBSITE_HOST}")
string(SHA256 input_hash "${input_hash} website ${WEBSITE_HOST}")
read_state(built built)
if(NOT input_hash STREQUAL built OR NOT EXISTS ${UI_DIR}/dist/index.html)
  run("npm run build" npm run build --silent -- --logLevel warn)
  file(WRITE ${STATE_DIR}/built ${input_hash})
endif()

if(STAMP)
  set(recorded "")
  if(EXISTS ${STAMP})
    file(READ ${STAMP} recorded)
  endif()
  if(NOT recorded STREQUAL input_hash)
    file(WRITE ${STAMP} ${input_hash})
  endif()
endif()
