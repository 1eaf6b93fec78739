# cmake -DROOT=<source tree> -DWORK=<scratch folder> -P cmake/tests/CheckLayersTest.cmake
#
# Runs the layering check on small made-up trees, each with one include that is or is not
# allowed, and then on the real tree, which must pass.
cmake_minimum_required(VERSION 3.25)
set(check "${CMAKE_CURRENT_LIST_DIR}/../CheckLayers.cmake")
set(failures 0)

# Lays out a tree from pairs of "<path>" "<text>", runs the check on it and compares the outcome
# with the expectation: PASS, or FAIL and a fragment that the report must contain.
function(expect name outcome fragment)
    set(tree "${WORK}/${name}")
    file(REMOVE_RECURSE "${tree}")
    set(files ${ARGN})
    while(files)
        list(POP_FRONT files path text)
        file(WRITE "${tree}/${path}" "${text}\n")
    endwhile()
    execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${tree} -P "${check}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(ok TRUE)
    if(outcome STREQUAL "PASS" AND NOT rc EQUAL 0)
        set(ok FALSE)
    elseif(outcome STREQUAL "FAIL")
        string(FIND "${out}" "${fragment}" at)
        if(rc EQUAL 0 OR at EQUAL -1)
            set(ok FALSE)
        endif()
    endif()
    if(ok)
        message(STATUS "ok: ${name}")
    else()
        message("FAILED: ${name} (expected ${outcome}, exit ${rc}):\n${out}")
        math(EXPR failures "${failures} + 1")
        set(failures ${failures} PARENT_SCOPE)
    endif()
endfunction()

expect(downward_include PASS ""
       "crypto/Cipher.cpp" "#include \"foundation/Utilities.h\"\n#include \"crypto/Cipher.h\""
       "crypto/Cipher.h" "#include <cryptopp/aes.h>")
expect(upward_include FAIL "foundation/Config.cpp includes crypto/PaddedBase64.h: crypto is above foundation"
       "foundation/Config.cpp" "#include \"foundation/Config.h\"\n#include \"crypto/PaddedBase64.h\"")
expect(upward_include_in_a_header FAIL "session/Hook.h includes gui/MainFrame.h"
       "session/Hook.h" "#pragma once\n  #  include <gui/MainFrame.h>")
expect(upward_include_in_a_test FAIL "platform/tests/SocketTest.cpp includes session/Message.h"
       "platform/tests/SocketTest.cpp" "#include \"platform/Socket.h\"\n#include \"session/Message.h\"")
expect(upward_include_through_a_test_header FAIL
       "foundation/tests/ThreadTest.cpp includes msn/MSNMessage.h (via testsupport/Script.h)"
       "foundation/tests/ThreadTest.cpp" "#include \"Helpers.h\""
       "testsupport/Helpers.h" "#include \"testsupport/Script.h\""
       "testsupport/Script.h" "#include \"platform/Socket.h\"\n#include \"msn/MSNMessage.h\"")
expect(test_header_of_the_same_level PASS ""
       "msn/tests/RelayTest.cpp" "#include \"Script.h\""
       "testsupport/Script.h" "#include \"msn/MSNMessage.h\"")
expect(commented_out_include PASS ""
       "platform/Socket.cpp" "// #include \"session/Message.h\"")

# The real tree.
execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${ROOT} -P "${check}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message("FAILED: the source tree:\n${out}")
    math(EXPR failures "${failures} + 1")
endif()

file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} layering check case(s) failed")
endif()
