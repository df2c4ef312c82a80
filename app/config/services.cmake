# The maker's sites that the shell's background services reach, and the website the page names:
# build settings, checked here so that a wrong value fails the configure step instead of the
# running program. The front end's build reads KORVALE_WEBSITE_HOST's default from this file.
set(KORVALE_RELEASE_HOST "releases.korvale.com" CACHE STRING
  "host of the release site (its /latest.json is the release document)")
set(KORVALE_USAGE_HOST "stats.korvale.com" CACHE STRING
  "host of the usage statistics site (events go to its /api/send)")
set(KORVALE_USAGE_SITE_ID "6f2b9c1e-4d3a-4e8b-9f70-2a5c8d1e3b47" CACHE STRING
  "the statistics site identifier (a UUID), sent as \"website\"")
set(KORVALE_USAGE_HOSTNAME "broadcaster.korvale.com" CACHE STRING
  "the host name the usage events report")
set(KORVALE_WEBSITE_HOST "korvale.com" CACHE STRING
  "host of the maker's website (the page shows its /<language>/legal/ pages as the privacy policy)")
set(KORVALE_SERVICE_DOMAINS "korvale.com;korvale.net;korvale.fm" CACHE STRING
  "the three domains of the maker's own services (a stream server below one is the maker's)")
set(KORVALE_MESH_SUFFIX ".ts.net" CACHE STRING
  "private-name suffix of a mesh VPN service: stream hosts under it count as private")

set(_host_re "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
foreach(_setting KORVALE_RELEASE_HOST KORVALE_USAGE_HOST KORVALE_USAGE_HOSTNAME KORVALE_WEBSITE_HOST)
  if(NOT "${${_setting}}" MATCHES "${_host_re}")
    message(FATAL_ERROR "${_setting}: \"${${_setting}}\" is not a host name in lower case")
  endif()
endforeach()
# CMake's expressions have no counted repeats.
string(REPEAT "[0-9a-f]" 4 _x4)
if(NOT KORVALE_USAGE_SITE_ID MATCHES "^${_x4}${_x4}-${_x4}-${_x4}-${_x4}-${_x4}${_x4}${_x4}$")
  message(FATAL_ERROR "KORVALE_USAGE_SITE_ID: \"${KORVALE_USAGE_SITE_ID}\" is not a UUID")
endif()
list(LENGTH KORVALE_SERVICE_DOMAINS _count)
if(NOT _count EQUAL 3)
  message(FATAL_ERROR "KORVALE_SERVICE_DOMAINS: three domains expected, got ${_count}")
endif()
set(KORVALE_SERVICE_DOMAINS_INIT "")
foreach(_domain IN LISTS KORVALE_SERVICE_DOMAINS)
  if(NOT _domain MATCHES "${_host_re}")
    message(FATAL_ERROR "KORVALE_SERVICE_DOMAINS: \"${_domain}\" is not a domain in lower case")
  endif()
  string(APPEND KORVALE_SERVICE_DOMAINS_INIT "\"${_domain}\", ")
endforeach()
if(NOT KORVALE_MESH_SUFFIX MATCHES "^\\.[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
  message(FATAL_ERROR "KORVALE_MESH_SUFFIX: \"${KORVALE_MESH_SUFFIX}\" is not a suffix like .example.net")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/services_config.hpp.in
  ${PROJECT_BINARY_DIR}/app/config/services_config.hpp)

# The package's maintainer, as Debian writes it: "Name <address>".
set(KORVALE_PACKAGE_MAINTAINER "Korvale Packaging <packages@korvale.com>" CACHE STRING
  "the .deb's maintainer with an address of the maker")
if(NOT KORVALE_PACKAGE_MAINTAINER MATCHES "^[^<>@]*[^ <>@] <[^<>@ ]+@[a-z0-9.-]+\\.[a-z]+>$")
  message(FATAL_ERROR
    "KORVALE_PACKAGE_MAINTAINER: \"${KORVALE_PACKAGE_MAINTAINER}\" is not like \"Name <address>\"")
endif()
