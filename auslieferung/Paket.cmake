# The Debian package, made by CPack from the same install rules as `cmake --install`, so the
# package and an install by hand never lay out the program differently. tools/paket.sh builds
# with the install prefix /usr and calls `cpack -G DEB`.
set(QUENDIRA_BETREUER "LORVANTH <quendira@lorvanth.com>" CACHE STRING "Maintainer field of the Debian package")

# Debian wants the copyright, a changelog and a manual page with every package.
set(paket_doku "${CMAKE_INSTALL_DATADIR}/doc/quendira")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian"
    "quendira (${PROJECT_VERSION}-${QUENDIRA_BUILD_WERT}) unstable; urgency=medium\n\n"
    "  * Build ${QUENDIRA_BUILD_WERT}.\n\n"
    " -- ${QUENDIRA_BETREUER}  ${QUENDIRA_STAND_CHANGELOG}\n")
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz"
    COMMAND gzip -9nf -k "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian"
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian" VERBATIM)
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/quendira.1.gz"
    COMMAND gzip -9n -c "${CMAKE_CURRENT_SOURCE_DIR}/quendira.1" > "${CMAKE_CURRENT_BINARY_DIR}/quendira.1.gz"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/quendira.1" VERBATIM)
add_custom_target(quendira_paketdoku ALL
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz" "${CMAKE_CURRENT_BINARY_DIR}/quendira.1.gz")
# The page is German, and man finds it for German users in de/.
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/quendira.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/de/man1")
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz"
    DESTINATION "${paket_doku}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quendira)
set(CPACK_PACKAGE_VENDOR LORVANTH)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${QUENDIRA_BUILD_WERT}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUENDIRA_BETREUER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Meetings auf diesem Computer aufnehmen und mitschreiben lassen")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quendira nimmt den Ton des Systems und das Mikrofon als zwei Spuren auf,
hält die Aufnahme verschlüsselt auf dem Computer und gibt sie dem
Quendira-Dienst, der Transkript und Meeting-Notiz macht, oder transkribiert
sie auf dem Computer selbst, mit Trennung der Sprecher.")
# The libraries come from what the programs link (dpkg-shlibdeps); sherpa-onnx and ONNX Runtime
# are the package's own, beside quendira-stimmen.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/libexec/quendira")
# What the program cannot do without, though it links none of it: Qt's German texts (without
# them its dialogs and menus are half English) and a Secret Service to keep the tokens and the
# buffer key in (gnome-keyring, or KWallet's daemon). dpkg-shlibdeps adds the libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, gnome-keyring | libkf5wallet-bin")
# Services it talks to that a desktop usually brings: a sound server, the browser opener.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
