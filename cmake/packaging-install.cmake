# Install-time part of cmake/packaging.cmake: the launcher, the tool's
# wrapper and the menu entries name the installed paths, so they are written
# here from the prefix being installed to (/usr for the package). Set by the
# caller: kepora_templates (packaging/ in the sources), kepora_out (where the
# written files are kept before they are installed).
set(KEPORA_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
set(KEPORA_LIBDIR "${CMAKE_INSTALL_PREFIX}/lib/kepora")
set(KEPORA_DATADIR "${CMAKE_INSTALL_PREFIX}/share/kepora")
# The file names are those the set-up file's installer writes for a user: one
# who has both sees one folder and one set of entries, their own
# installation's, which take the place of the package's.
set(entries oru-sorvane-kepora.desktop oru-sorvane-kepora-manual.desktop
    oru-sorvane-kepora-uninst.desktop)
foreach(f kepora kepora-tool ${entries})
    configure_file("${kepora_templates}/${f}.in" "${kepora_out}/${f}" @ONLY)
endforeach()
list(TRANSFORM entries PREPEND "${kepora_out}/")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/bin" TYPE PROGRAM
    FILES "${kepora_out}/kepora" "${kepora_out}/kepora-tool")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES ${entries})
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/desktop-directories" TYPE FILE
    FILES "${kepora_templates}/oru-sorvane.directory")
# Desktops read merged menus from $XDG_CONFIG_DIRS: /etc/xdg for /usr, as
# GNUInstallDirs places the configuration of /usr.
set(xdg "${CMAKE_INSTALL_PREFIX}/etc/xdg")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(xdg /etc/xdg)
endif()
file(INSTALL DESTINATION "${xdg}/menus/applications-merged" TYPE FILE
    FILES "${kepora_templates}/oru-sorvane.menu")
