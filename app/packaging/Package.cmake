# Installing the station and packing it as a Debian package (scripts/package).

set(NEMBRIN_PACKAGE nembrinscale)
set(NEMBRIN_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NEMBRIN_PACKAGE})
set(packaging ${CMAKE_CURRENT_LIST_DIR})

# Debian keeps changelogs and manual pages compressed, without time stamps.
foreach(file changelog NembrinScale.1)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${file}.gz
                     COMMAND gzip -9nc ${packaging}/${file} > ${PROJECT_BINARY_DIR}/${file}.gz
                     DEPENDS ${packaging}/${file} VERBATIM)
endforeach()
add_custom_target(nembrin_compressed_docs ALL
                  DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/NembrinScale.1.gz)

install(FILES ${packaging}/nembrinscale.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
# Not in /etc/xdg/autostart: the package must not start a full-screen station in every session on
# the machine. The operator's kiosk account links it into its own ~/.config/autostart.
install(FILES ${packaging}/nembrinscale-autostart.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/${NEMBRIN_PACKAGE}/autostart RENAME nembrinscale.desktop)
install(FILES ${packaging}/nembrinscale.service DESTINATION ${CMAKE_INSTALL_LIBDIR}/systemd/user)
install(FILES ${PROJECT_BINARY_DIR}/NembrinScale.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging}/copyright ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${NEMBRIN_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NEMBRIN_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR NembrinScale)
set(CPACK_PACKAGE_CONTACT "NembrinScale <stations@nembrinscale.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator screen of a weighing-scale station")
set(CPACK_PACKAGE_DESCRIPTION "The full-screen touch window at a NembrinScale weighing-scale station.
It shows the weight display and the station owner's logo, fetched from the
station's database over ODBC, offers a keypad for the user ID and a settings
panel with Restart and Shutdown, and reports any error in a dialog that
restarts the program.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs are stripped as their debug data goes to nembrinscale-dbgsym, under
# /usr/lib/debug/.build-id, where debuggers and scripts/symbolize find it by the build-id a report
# lists. (CPACK_STRIP_FILES would strip first and leave nothing to split off.)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the shared-library scan cannot see them: the ODBC driver manager, Qt's
# platform and picture plugins, and a font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libodbc2, qt6-qpa-plugins, qt6-image-formats-plugins, fonts-dejavu-core")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
