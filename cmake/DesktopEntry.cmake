# The desktop entries of both programs, whose Exec and TryExec name the installed programs by
# their absolute paths. The build writes them for the configured prefix (app/CMakeLists.txt) and
# the install copies what was built, so the install manifest lists them; an install into
# another prefix ("cmake --install --prefix") rewrites its own copies for the programs installed
# there, at the destination, never in the build tree.

# The argument as a desktop entry's Exec key holds it (the Desktop Entry Specification): as it is
# when it holds none of the reserved characters; otherwise in double quotes, with the
# characters that the quotes do not protect escaped. "%" is doubled either way, and backslashes
# are written twice over (once for the quoting, once for the key's string value). xdg-open of
# xdg-utils in its generic mode runs an unquoted word as it is, but not a quoted one.
function(krel_desktop_exec_argument out argument)
    string(REPLACE "%" "%%" argument "${argument}")
    string(REGEX MATCH "[ \t\n\"'\\><~|&;$*?#()`]" reserved "${argument}")
    if(reserved STREQUAL "" AND NOT argument STREQUAL "")
        set(${out} "${argument}" PARENT_SCOPE)
        return()
    endif()
    string(REPLACE "\\" "\\\\\\\\" argument "${argument}")
    string(REPLACE "\"" "\\\\\"" argument "${argument}")
    string(REPLACE "`" "\\\\`" argument "${argument}")
    string(REPLACE "$" "\\\\$" argument "${argument}")
    set(${out} "\"${argument}\"" PARENT_SCOPE)
endfunction()

# The values the entries' templates name, for the programs in BINDIR (absolute), set in the
# caller: KREL_EXEC_PROGRAM, KREL_EXEC_SETUPGUIDE, KREL_TRYEXEC_PROGRAM, KREL_TRYEXEC_SETUPGUIDE.
function(krel_desktop_entry_values bindir)
    krel_desktop_exec_argument(exec_program "${bindir}/KrelLite-MSN")
    krel_desktop_exec_argument(exec_setupguide "${bindir}/SetupGuide")
    set(KREL_EXEC_PROGRAM "${exec_program}" PARENT_SCOPE)
    set(KREL_EXEC_SETUPGUIDE "${exec_setupguide}" PARENT_SCOPE)
    # TryExec is a plain string value: only its backslashes are escaped.
    string(REPLACE "\\" "\\\\" tryexec_program "${bindir}/KrelLite-MSN")
    string(REPLACE "\\" "\\\\" tryexec_setupguide "${bindir}/SetupGuide")
    set(KREL_TRYEXEC_PROGRAM "${tryexec_program}" PARENT_SCOPE)
    set(KREL_TRYEXEC_SETUPGUIDE "${tryexec_setupguide}" PARENT_SCOPE)
endfunction()

# The entry names, as their templates' are "<name>.desktop.in".
set(KREL_DESKTOP_ENTRIES krel-lite-msn krel-setupguide)

# At install time, after the built entries were copied into APPLICATIONS (absolute, without
# DESTDIR): when the programs went to another folder than BUILT_BINDIR, the copies are
# rewritten for that folder.
function(krel_fit_desktop_entries templates built_bindir bindir applications)
    if(bindir STREQUAL built_bindir)
        return()
    endif()
    krel_desktop_entry_values("${bindir}")
    foreach(entry ${KREL_DESKTOP_ENTRIES})
        file(READ "${templates}/${entry}.desktop.in" template)
        string(CONFIGURE "${template}" text @ONLY)
        set(installed "$ENV{DESTDIR}${applications}/${entry}.desktop")
        message(STATUS "Written for ${bindir}: ${installed}")
        file(WRITE "${installed}" "${text}")
    endforeach()
endfunction()

# After an install into its final place (no DESTDIR): the desktop's caches of MIME types,
# desktop entries and icons, where their tools exist. A package's own triggers do this instead.
# The caches are the desktop's, shared with every other program there: no install manifest
# lists them.
function(krel_update_desktop_caches datadir)
    if(NOT "$ENV{DESTDIR}" STREQUAL "")
        return()
    endif()
    find_program(update_mime update-mime-database)
    find_program(update_desktop update-desktop-database)
    find_program(update_icons gtk-update-icon-cache)
    if(update_mime)
        execute_process(COMMAND ${update_mime} "${datadir}/mime")
    endif()
    if(update_desktop)
        execute_process(COMMAND ${update_desktop} -q "${datadir}/applications")
    endif()
    if(update_icons AND EXISTS "${datadir}/icons/hicolor/index.theme")
        execute_process(COMMAND ${update_icons} -q -t -f "${datadir}/icons/hicolor")
    endif()
endfunction()
