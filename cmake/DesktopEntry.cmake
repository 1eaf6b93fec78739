# Desktop entries whose Exec names the installed programs by their absolute paths: made at
# install time (install(CODE), KrelDesktopEntries), so that "cmake --install --prefix" into any
# folder gives entries that start the programs installed there.

# The argument as a desktop entry's Exec key holds it: in double quotes, with the characters
# that the quotes do not protect escaped, "%" doubled, backslashes written twice over (once for
# the quoting, once for the key's string value).
function(krel_desktop_exec_argument out argument)
    string(REPLACE "\\" "\\\\\\\\" argument "${argument}")
    string(REPLACE "\"" "\\\\\"" argument "${argument}")
    string(REPLACE "`" "\\\\`" argument "${argument}")
    string(REPLACE "$" "\\\\$" argument "${argument}")
    string(REPLACE "%" "%%" argument "${argument}")
    set(${out} "\"${argument}\"" PARENT_SCOPE)
endfunction()

# Writes the entries from their templates for programs installed in BINDIR and installs them into
# APPLICATIONS (both absolute, without DESTDIR).
function(krel_install_desktop_entries templates work bindir applications)
    krel_desktop_exec_argument(KREL_EXEC_PROGRAM "${bindir}/KrelLite-MSN")
    krel_desktop_exec_argument(KREL_EXEC_SETUPGUIDE "${bindir}/SetupGuide")
    set(KREL_TRYEXEC_PROGRAM "${bindir}/KrelLite-MSN")
    set(KREL_TRYEXEC_SETUPGUIDE "${bindir}/SetupGuide")
    foreach(tryexec KREL_TRYEXEC_PROGRAM KREL_TRYEXEC_SETUPGUIDE)
        # TryExec is a plain string value: only its backslashes are escaped.
        string(REPLACE "\\" "\\\\" ${tryexec} "${${tryexec}}")
    endforeach()
    foreach(entry krel-lite-msn krel-setupguide)
        configure_file(${templates}/${entry}.desktop.in ${work}/${entry}.desktop @ONLY)
    endforeach()
    file(INSTALL DESTINATION "${applications}" TYPE FILE
         FILES ${work}/krel-lite-msn.desktop ${work}/krel-setupguide.desktop)
endfunction()

# After an install into its final place (no DESTDIR): the desktop's caches of MIME types,
# desktop entries and icons, where their tools exist. A package's own triggers do this instead.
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
