# Writes the built-in public root set as a C++ source: every certificate of the folder IN (the
# Mozilla set that Debian ships, one *.crt file each), one PEM text each, in file name order.
# Run at build time: cmake -DIN=... -DOUT=... -P this.
file(GLOB files "${IN}/*.crt")
list(SORT files)
set(bundle "")
foreach(f IN LISTS files)
  file(READ "${f}" text)
  string(APPEND bundle "${text}\n")
endforeach()
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certs "${bundle}")
list(LENGTH certs count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificate in ${IN}")
endif()
set(body "")
foreach(c IN LISTS certs)
  string(APPEND body "    R\"pem(${c}\n)pem\",\n")
endforeach()
file(WRITE "${OUT}.tmp"
"// Generated from ${IN} at build time; do not edit.\n"
"#include \"core/net/builtin_roots.hpp\"\n\n"
"#include <array>\n\n"
"namespace korvale::net {\n\n"
"namespace {\n"
"constexpr std::array<std::string_view, ${count}> kRoots = {\n"
"${body}};\n"
"}  // namespace\n\n"
"std::span<const std::string_view> builtin_roots_pem() { return kRoots; }\n\n"
"}  // namespace korvale::net\n")
file(RENAME "${OUT}.tmp" "${OUT}")
