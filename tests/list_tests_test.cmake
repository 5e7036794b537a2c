# Checks list_tests.cmake with two stand-in test programs: one that lists
# plain, disabled, value- and type-parameterised tests, and one that never
# answers. Run as `cmake -D WORK=folder -P list_tests_test.cmake`.
get_filename_component(here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
file(MAKE_DIRECTORY "${WORK}")

# Lists PROGRAM's tests into `written`, as the build does after a link.
function(list_program program timeout)
  set(PROGRAM "${program}")
  set(OUT "${WORK}/tests.cmake")
  set(WORKDIR "${WORK}")
  set(PROPERTIES ENVIRONMENT "QV_HOME=${WORK}/home")
  set(LIST_TIMEOUT ${timeout})
  include("${here}/list_tests.cmake")
  file(READ "${OUT}" written)
  set(written "${written}" PARENT_SCOPE)
endfunction()

function(write_program name text)
  file(WRITE "${WORK}/${name}" "#!/bin/sh\n${text}")
  file(CHMOD "${WORK}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

# A program that lists its tests as GoogleTest does.
write_program(lister "cat <<'END'
Suite.
  One
  DISABLED_Two
Prefix/Param.
  Case/0  # GetParam() = 4
Typed/0.  # TypeParam = int
  Works
END
")
list_program("${WORK}/lister" 120)
string(REGEX MATCHALL "add_test\\(\\[==\\[[^]]*" names "${written}")
string(REPLACE "add_test([==[" "" names "${names}")
if(NOT names STREQUAL "Suite.One;Suite.Two;Prefix/Param.Case/4;Typed.Works<int>")
  message(FATAL_ERROR "listed tests: ${names}")
endif()
if(NOT written MATCHES "add_test\\(\\[==\\[Prefix/Param.Case/4\\]==\\] \\[==\\[${WORK}/lister\\]==\\] \\[==\\[--gtest_filter=Prefix/Param.Case/0\\]==\\] \\[==\\[--gtest_also_run_disabled_tests\\]==\\]\\)")
  message(FATAL_ERROR "command of a parameterised test:\n${written}")
endif()
foreach(filter "Suite.DISABLED_Two" "Typed/0.Works")
  if(NOT written MATCHES "--gtest_filter=${filter}\\]")
    message(FATAL_ERROR "the filter names ${filter}:\n${written}")
  endif()
endforeach()
string(REGEX MATCHALL "DISABLED\\]==\\] \\[==\\[TRUE" disabled "${written}")
list(LENGTH disabled disabled_count)
if(NOT disabled_count EQUAL 1)
  message(FATAL_ERROR "only DISABLED_Two is disabled:\n${written}")
endif()
string(REGEX MATCHALL "QV_HOME=" homes "${written}")
list(LENGTH homes home_count)
if(NOT home_count EQUAL 4)
  message(FATAL_ERROR "the properties reach every test:\n${written}")
endif()

# A program that never lists: after the time-out it is one test.
write_program(hangs "exec sleep 600\n")
list_program("${WORK}/hangs" 1)
string(REGEX MATCHALL "add_test\\([^\n]*" tests "${written}")
if(NOT tests STREQUAL "add_test([==[hangs]==] [==[${WORK}/hangs]==])")
  message(FATAL_ERROR "a program that does not list runs whole: ${tests}")
endif()
