# Writes the list of symbols that the program makes visible to what it loads (the linker's
# --dynamic-list): every symbol that the modules given import, which the program defines where it
# has one; SQLite's functions, which the program's plug-ins take from it; and the sanitizers'
# hooks, which their run-time finds in the program by name. Nothing else of the core is visible:
# the dynamic loader then has a table of some hundred names to look through at every start
# instead of one of the whole core, and a module cannot bind to a part of the core by accident.
#
#   cmake -DNM=nm -DOUT=file -DMODULES="a.so;b.so" -P ExportList.cmake
if(NOT NM OR NOT OUT OR NOT MODULES)
    message(FATAL_ERROR "ExportList.cmake: NM, OUT and MODULES are needed")
endif()
set(names)
foreach(module IN LISTS MODULES)
    execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${module}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "ExportList.cmake: ${NM} could not read ${module}")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        # "name U" or "name@VERSION U": the name alone.
        if(line MATCHES "^([^ @]+)(@[^ ]*)? [Uw]")
            list(APPEND names ${CMAKE_MATCH_1})
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(text "{\n")
foreach(name IN LISTS names)
    string(APPEND text "  ${name};\n")
endforeach()
string(APPEND text "  sqlite3_*;\n  __asan_default_options;\n  __lsan_default_suppressions;\n")
string(APPEND text "  __tsan_default_options;\n  __tsan_default_suppressions;\n")
string(APPEND text "  __ubsan_default_options;\n};\n")
# Written only when it changes, so that the program is linked again only then.
if(EXISTS ${OUT})
    file(READ ${OUT} before)
endif()
if(NOT before STREQUAL text)
    file(WRITE ${OUT} "${text}")
endif()
