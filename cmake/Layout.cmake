# Where the programs and their own files live, installed and in the build tree: the one place
# that says so.
#
# Installed (GNUInstallDirs, under CMAKE_INSTALL_PREFIX):
#   bin/KrelLite-MSN, bin/SetupGuide                      the programs
#   lib/krel-lite-msn/                                    the program's own loadable files
#   lib/krel-lite-msn/plugins/PkiKeyring.so               its signed plug-ins
#   share/krel-lite-msn/help/, share/krel-lite-msn/languages/
#   share/applications/, share/icons/hicolor/, share/mime/packages/
#
# The build tree has the same shape under build/stage/, so the program that the build makes
# finds its plug-ins exactly as an installed one does: from its own location
# (platform/Paths.h, ProgramLibraryFolder and ProgramDataFolder). A module that joins the
# program's loadable files goes to KREL_STAGE_LIBDIR and is installed to KREL_INSTALL_LIBDIR.
include(GNUInstallDirs)

# Every folder an install makes is 0755 whatever the installing user's umask (a group-writable
# one, 002, would make the plug-in folder one that the plug-in loader refuses); files get their
# modes from their install rules (0644, programs and plug-ins 0755).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(KREL_PACKAGE krel-lite-msn)
set(KREL_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${KREL_PACKAGE})
set(KREL_INSTALL_PLUGINDIR ${KREL_INSTALL_LIBDIR}/plugins)
set(KREL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/${KREL_PACKAGE})

# The same folders as seen from the program's folder.
file(RELATIVE_PATH KREL_LIBDIR_FROM_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KREL_INSTALL_LIBDIR})
file(RELATIVE_PATH KREL_DATADIR_FROM_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KREL_INSTALL_DATADIR})

set(KREL_STAGE_DIR ${PROJECT_BINARY_DIR}/stage)
set(KREL_STAGE_BINDIR ${KREL_STAGE_DIR}/bin)
cmake_path(ABSOLUTE_PATH KREL_LIBDIR_FROM_PROGRAM BASE_DIRECTORY ${KREL_STAGE_BINDIR}
           NORMALIZE OUTPUT_VARIABLE KREL_STAGE_LIBDIR)
cmake_path(ABSOLUTE_PATH KREL_DATADIR_FROM_PROGRAM BASE_DIRECTORY ${KREL_STAGE_BINDIR}
           NORMALIZE OUTPUT_VARIABLE KREL_STAGE_DATADIR)
set(KREL_STAGE_PLUGINDIR ${KREL_STAGE_LIBDIR}/plugins)
file(MAKE_DIRECTORY ${KREL_STAGE_BINDIR} ${KREL_STAGE_PLUGINDIR} ${KREL_STAGE_DATADIR})

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/platform/ProgramLayout.h CONTENT
"#pragma once
// Made by the build (cmake/Layout.cmake): the program's own folders as seen from its folder.

namespace krel {

inline constexpr char kLibraryFolderFromProgram[] = \"${KREL_LIBDIR_FROM_PROGRAM}\";
inline constexpr char kDataFolderFromProgram[] = \"${KREL_DATADIR_FROM_PROGRAM}\";

} // namespace krel
" @ONLY)

# krel_add_program(NAME SOURCES files... LINK deps...)
# A program of the system: built into the stage's bin folder beside the others, installed to bin.
function(krel_add_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KREL_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KREL_STAGE_BINDIR})
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
