# What an installation of the station holds besides its programs: the menu and autostart entries
# and the systemd units. The Debian package (app/packaging/debian, made by scripts/package) adds
# the manual page, the changelog and the copyright file the Debian way.

set(NEMBRIN_PACKAGE nembrinscale)
set(packaging ${CMAKE_CURRENT_LIST_DIR})
# System units live in /lib/systemd/system on Debian 12 (the package passes that); a plain
# install keeps them under its prefix.
set(NEMBRIN_SYSTEM_UNIT_DIR lib/systemd/system CACHE STRING "Folder of the system units (under the prefix unless absolute)")

install(FILES ${packaging}/nembrinscale.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/nembrinscale.svg DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
# Not in /etc/xdg/autostart: the package must not start a full-screen station in every session on
# the machine. The operator's account links it into its own ~/.config/autostart.
install(FILES ${packaging}/nembrinscale-autostart.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/${NEMBRIN_PACKAGE}/autostart RENAME nembrinscale.desktop)
# Not CMAKE_INSTALL_LIBDIR: systemd looks in lib/systemd, never in a multiarch folder.
install(FILES ${packaging}/nembrinscale.service DESTINATION lib/systemd/user)
install(FILES ${packaging}/nembrinscale-kiosk@.service DESTINATION ${NEMBRIN_SYSTEM_UNIT_DIR})
