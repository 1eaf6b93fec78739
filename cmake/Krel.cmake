# Shared build rules: every folder declares its library and its test program
# the same way.
include(GoogleTest)

set(KREL_WARNINGS -Wall -Wextra)
if(KREL_WERROR)
    list(APPEND KREL_WARNINGS -Werror)
endif()

# The sanitizer builds run the tests and nothing else: optimised less and with line tables only
# (a report still names every function, file and line), they build in about half the time.
if(NOT KREL_SANITIZE STREQUAL "")
    add_compile_options(-O1 -g1)
endif()
if(KREL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(KREL_SANITIZE STREQUAL "thread")
    # -Wno-tsan: the Crypto++ headers use std::atomic_thread_fence, about which g++ warns
    # under ThreadSanitizer; with warnings as errors no file including them would build.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    add_link_options(-fsanitize=thread)
elseif(NOT KREL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KREL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Hardening of the ordinary build: checked buffer functions, stack canaries, position-independent
# executables and read-only relocations resolved at start. The sanitizer builds go without: they
# check more themselves, and the checked functions would hide errors from them.
# Position-independent code everywhere, sanitizer builds included: plug-ins are shared objects
# that link their own copies of the libraries.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(KREL_SANITIZE STREQUAL "")
    include(CheckPIESupported)
    check_pie_supported()
    add_compile_options(-fstack-protector-strong)
    # The checked functions need an optimised build.
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT CMAKE_BUILD_TYPE STREQUAL "")
        add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    endif()
    add_link_options(-Wl,-z,relro,-z,now)
    # Each function and object in a section of its own, and every link leaves out what nothing
    # reaches: a plug-in is read, checked and copied whole at every start, and the program's
    # start relocates, and so copies, every page of its tables of pointers (a third of them were
    # Crypto++'s tables for classes the program never makes).
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(-Wl,--gc-sections)
    # Relative relocations packed into a bitmap (DT_RELR) where the linker and the C library know
    # the form: the program's table of some 21000 of them shrinks from half a mebibyte, which the
    # dynamic loader read at every start, to a few kilobytes.
    # A target that links with LLVM's linker instead (KREL_STARTUP_ORDER, below) goes without:
    # that linker's version here writes the form without the mark the C library requires of it.
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KREL_PACK_RELATIVE_RELOCS)
    if(KREL_PACK_RELATIVE_RELOCS)
        add_link_options(
            "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:KREL_STARTUP_ORDER>>>:-Wl,-z,pack-relative-relocs>")
    endif()
    # LLVM's linker can lay a program's functions out in a given order (a list of names, the
    # target's property KREL_STARTUP_ORDER): the ones a start runs first and side by side, so
    # that the start maps a few dozen pages of code rather than pages all over the program.
    check_linker_flag(CXX "-fuse-ld=lld" KREL_LLD)
endif()

# krel_order_startup(TARGET ORDER_FILE)
# In the ordinary build, where LLVM's linker is present, links TARGET with the functions named in
# ORDER_FILE first, in that order (written by scripts/startup-order.sh); a name the code no longer
# has is passed over. Elsewhere TARGET links as every other target does.
function(krel_order_startup target order)
    if(NOT KREL_SANITIZE STREQUAL "" OR NOT KREL_LLD)
        return()
    endif()
    set_target_properties(${target} PROPERTIES KREL_STARTUP_ORDER ${order})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
    target_link_options(${target} PRIVATE -fuse-ld=lld -Wl,--symbol-ordering-file=${order}
                        -Wl,--no-warn-symbol-ordering)
endfunction()

# krel_add_library(NAME [LINK deps...] [EXCLUDE files...] [FOLDERS subfolders...])
# Builds every .cpp directly in the calling folder and in the named FOLDERS (a
# library whose code is grouped in folders, such as the screens of gui/) into
# a static library named krel_NAME, except the EXCLUDE ones (a program's main
# for instance). The repository root is the include root, so headers are
# included as "foundation/Thread.h".
function(krel_add_library name)
    cmake_parse_arguments(ARG "" "" "LINK;EXCLUDE;FOLDERS" ${ARGN})
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(folder ${ARG_FOLDERS})
        list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    foreach(excluded ${ARG_EXCLUDE})
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    if(NOT sources)
        # A folder whose first code has not arrived yet.
        add_library(krel_${name} INTERFACE)
        target_include_directories(krel_${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(krel_${name} INTERFACE ${ARG_LINK})
        return()
    endif()
    add_library(krel_${name} STATIC ${sources})
    target_include_directories(krel_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(krel_${name} PRIVATE ${KREL_WARNINGS})
    target_link_libraries(krel_${name} PUBLIC ${ARG_LINK})
endfunction()

# krel_add_tests(NAME [TSAN] [LINK deps...])
# Builds every .cpp of the folder's tests/ into one GoogleTest program
# NAME_tests and registers its cases with CTest. TSAN marks the program as
# holding threading tests: the ThreadSanitizer build runs those.
function(krel_add_tests name)
    cmake_parse_arguments(ARG "TSAN" "" "LINK" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name}_tests ${sources})
    # Test programs carry line tables only: a failure's backtrace still names files and lines,
    # and full debug information made their compilation take two thirds longer.
    target_compile_options(${name}_tests PRIVATE ${KREL_WARNINGS} -g1)
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/testsupport)
    target_link_libraries(${name}_tests PRIVATE krel_${name} ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
    # The public half of the key that signs the test plug-ins (SigningKey.cmake): the test
    # programs trust it besides the system's key (testsupport/PluginTestKey.h).
    target_compile_definitions(${name}_tests PRIVATE
        KREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KREL_BINARY_DIR="${PROJECT_BINARY_DIR}"
        KREL_PROGRAM_DIR="${KREL_STAGE_BINDIR}"
        KREL_TEST_SIGNING_PUBLIC_KEY="${KREL_TEST_SIGNING_PUBLIC_KEY}")
    # One label per program: a list would be split apart by the test discovery. ctest -L takes
    # a regular expression, so "-L tsan" and "-L foundation" both match "foundation_tsan".
    set(label ${name})
    if(ARG_TSAN)
        set(label ${name}_tsan)
        add_dependencies(krel_tsan_tests ${name}_tests)
    endif()
    # The desktop's own configuration folder is never the tests': without it, what the program
    # writes there (its log-in start entry) goes to the test's KREL_HOME.
    gtest_discover_tests(${name}_tests
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${label}" TIMEOUT 300 ENVIRONMENT_MODIFICATION "XDG_CONFIG_HOME=unset:")
endfunction()

# The key that signs the plug-ins the build makes, made by the build itself (SigningKey.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/SigningKey.cmake)

# krel_add_plugin(NAME SOURCES files... [LINK deps...] (SHIPPED | TEST OUTPUT_DIRECTORY dir)
#                 [DEFINITIONS defs...])
# Builds a plug-in: a shared object NAME.so that exports only what its sources mark with
# KREL_PLUGIN_EXPORT (the static libraries it links stay private to it), and signs it after
# every link; a new key links and signs it again. A SHIPPED plug-in is one of the program's own:
# signed with the build's signing key, so the program's loader accepts it, built into the
# program's plug-in folder of the build tree and installed into the installed program's
# (Layout.cmake). A TEST plug-in is signed with the build's test key, which only the test
# programs trust: the program refuses it.
function(krel_add_plugin name)
    cmake_parse_arguments(ARG "SHIPPED;TEST" "OUTPUT_DIRECTORY" "SOURCES;LINK;DEFINITIONS" ${ARGN})
    if(ARG_SHIPPED STREQUAL ARG_TEST)
        message(FATAL_ERROR "krel_add_plugin(${name}): SHIPPED (the system's key) or TEST (the test key)")
    endif()
    if(ARG_TEST)
        set(key ${KREL_TEST_SIGNING_KEY_FILE})
    else()
        set(key ${KREL_SIGNING_KEY_FILE})
    endif()
    add_library(${name} MODULE ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
    if(ARG_SHIPPED)
        # The program's own plug-ins use the program's SQLite (KREL_SQLITE, top CMakeLists.txt).
        set_target_properties(${name} PROPERTIES KREL_SQLITE host)
        set(ARG_OUTPUT_DIRECTORY ${KREL_STAGE_PLUGINDIR})
        # Copied as it is: an install step that rewrote or stripped the file would break its
        # signature.
        install(FILES $<TARGET_FILE:${name}> DESTINATION ${KREL_INSTALL_PLUGINDIR}
                PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                            WORLD_READ WORLD_EXECUTE)
    endif()
    if(ARG_OUTPUT_DIRECTORY)
        set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
    endif()
    target_compile_options(${name} PRIVATE ${KREL_WARNINGS})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--gc-sections)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${key})
    add_dependencies(${name} krel-sign)
    # The debugging sections and the symbol table go to .debug/NAME.so.debug in its folder,
    # where a debugger finds them through the link left in the plug-in: the loader reads and
    # checks every byte of a plug-in at each start, and they are most of its size. What the
    # loader needs (the dynamic symbols) stays.
    set(debug_file $<TARGET_FILE_DIR:${name}>/.debug/$<TARGET_FILE_NAME:${name}>.debug)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${name}>/.debug
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${name}> ${debug_file}
        COMMAND ${CMAKE_OBJCOPY} --strip-unneeded --add-gnu-debuglink=${debug_file}
                $<TARGET_FILE:${name}>
        COMMAND krel-sign --key ${key} $<TARGET_FILE:${name}>
        COMMENT "Stripping and signing plug-in ${name}"
        VERBATIM)
endfunction()
