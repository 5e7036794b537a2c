# Lists one GoogleTest program's tests for CTest. Run after the program is
# linked, as `cmake -P NAME_list.cmake`, a script that sets
#
#   PROGRAM      the test program
#   OUT          the CTest file to write
#   WORKDIR      the folder the tests run in
#   PROPERTIES   extra test properties, as a list of names and values
#   LIST_TIMEOUT how long the listing may take, in seconds (default 120)
#
# and then includes this file. Each test becomes one CTest test that runs
# the program with a --gtest_filter naming it. When the program cannot list
# its tests in time (a busy machine, a program that hangs while it starts),
# the whole program becomes a single CTest test instead: the build goes on,
# and only that program's report is coarser.

if(NOT DEFINED LIST_TIMEOUT)
  set(LIST_TIMEOUT 120)
endif()
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT ${LIST_TIMEOUT})

get_filename_component(program_name "${PROGRAM}" NAME)
set(common_properties WORKING_DIRECTORY "${WORKDIR}"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${PROPERTIES})

# Writes `add_test` and `set_tests_properties` for one test into content.
# Names are bracket-quoted: test names and filters hold dots, slashes and
# brackets but never "]==]".
macro(add_one name)
  string(APPEND content "add_test([==[${name}]==] [==[${PROGRAM}]==]")
  foreach(word IN ITEMS ${ARGN})
    string(APPEND content " [==[${word}]==]")
  endforeach()
  string(APPEND content ")\nset_tests_properties([==[${name}]==] PROPERTIES")
  foreach(word IN LISTS common_properties extra_properties)
    string(APPEND content " [==[${word}]==]")
  endforeach()
  string(APPEND content ")\n")
endmacro()

set(content "")
if(status STREQUAL "0")
  # The listing: a suite line ("Suite." or "Prefix/Suite/0.  # TypeParam =
  # int") then one line per test, indented ("  Name" or "  Name/1  #
  # GetParam() = 2"). Tests are named as CMake's gtest_discover_tests names
  # them: a parameter's printed value replaces its index, a type parameter
  # follows in angle brackets, and DISABLED_ prefixes are dropped (the test
  # is marked disabled instead). The filter keeps GoogleTest's own name.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  +(.+)$")
      string(REGEX REPLACE " +#.*" "" test "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^DISABLED_" "" pretty_test "${test}")
      if(line MATCHES "/[0-9]+ +# +GetParam\\(\\) = (.*)$")
        string(REGEX REPLACE "/[0-9]+$" "/${CMAKE_MATCH_1}" pretty_test "${pretty_test}")
      endif()
      set(extra_properties)
      if(test MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
        set(extra_properties DISABLED TRUE)
      endif()
      add_one("${pretty_suite}.${pretty_test}${type_suffix}" "--gtest_filter=${suite}.${test}"
              --gtest_also_run_disabled_tests)
      math(EXPR count "${count} + 1")
    elseif(line MATCHES "^([^ ]+)\\.( +# +TypeParam = (.*))?$")
      set(suite "${CMAKE_MATCH_1}")
      set(pretty_suite "${suite}")
      set(type_suffix "")
      if(CMAKE_MATCH_2)
        set(type_suffix "<${CMAKE_MATCH_3}>")
        string(REGEX REPLACE "/.*" "" pretty_suite "${suite}")
      endif()
      string(REGEX REPLACE "^DISABLED_" "" pretty_suite "${pretty_suite}")
    endif()
  endforeach()
  if(count EQUAL 0)
    set(extra_properties)
    add_one("${program_name}")
  endif()
else()
  message(WARNING "${program_name} did not list its tests (${status}): "
                  "it runs as one test.\n${errors}")
  set(extra_properties)
  add_one("${program_name}")
endif()
file(WRITE "${OUT}" "${content}")
