# The configure-time check of the update key: a minisign public key passes; a short value, a
# value that is no base64 and a decoded text that is no minisign key fail.
set(good "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0I4MTU3MTc0QjJBOTMyOQpSV1Fwa3lwTEYxZUJPNHJScnFjTExNOXZpVFQ2QUxKUGlaSTQ3UE8rR3RyQ2t6SWNtVlpJaW5Ncgo=")
# The same text with the key line's "Ed" marker changed.
set(not_a_key "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0I4MTU3MTc0QjJBOTMyOQpYV1Fwa3lwTEYxZUJPNHJScnFjTExNOXZpVFQ2QUxKUGlaSTQ3UE8rR3RyQ2t6SWNtVlpJaW5Ncgo=")
string(REPEAT "!" 152 not_base64)
set(dir ${CMAKE_CURRENT_BINARY_DIR}/pubkey_check)
file(MAKE_DIRECTORY ${dir})
foreach(case good:0 not_a_key:1 not_base64:1 short:1)
  string(REPLACE ":" ";" case ${case})
  list(GET case 0 name)
  list(GET case 1 should_fail)
  set(value "${${name}}")
  if(name STREQUAL "short")
    set(value "dW50cnVzdGVk")
  endif()
  file(WRITE ${dir}/${name}.cmake
    "include(${CMAKE_CURRENT_LIST_DIR}/check_pubkey.cmake)\nkorvale_check_update_pubkey(\"${value}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${dir}/${name}.cmake WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if((rc EQUAL 0) EQUAL should_fail)
    message(FATAL_ERROR "update key check: case ${name} gave ${rc}")
  endif()
endforeach()
