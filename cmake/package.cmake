# Installing and packaging: the manual page, the example settings file and
# the package's documentation, then a Debian package built by CPack
# (`cpack -G DEB` in the build folder). The command, the library, the
# desktop dialogs, the Python module and the browser bridge install their
# own files beside their targets.
include(GNUInstallDirs)

# The manual page, compressed as Debian wants it.
set(TALLOWMARK_MAN_GZ ${CMAKE_BINARY_DIR}/tallowmark.1.gz)
add_custom_command(OUTPUT ${TALLOWMARK_MAN_GZ}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/tallowmark.1 > ${TALLOWMARK_MAN_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/tallowmark.1 VERBATIM)
add_custom_target(tallowmark_man ALL DEPENDS ${TALLOWMARK_MAN_GZ})
install(FILES ${TALLOWMARK_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The settings file: /etc/tallowmark for the system install (prefix /usr,
# which GNUInstallDirs maps to /etc); a staged install (DESTDIR) puts it
# under its own root.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/CtlSettings.reg
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tallowmark)

set(TALLOWMARK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${TALLOWMARK_CHANGELOG_GZ}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${TALLOWMARK_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(tallowmark_changelog ALL DEPENDS ${TALLOWMARK_CHANGELOG_GZ})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${TALLOWMARK_CHANGELOG_GZ}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Python module, where the system's Python finds it (Debian's layout for
# prefix /usr). It loads libtallowmark.so.1 through the dynamic loader.
set(TALLOWMARK_PYTHON_DIR "${CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages"
  CACHE PATH "Folder the Python module tallowmark/ is installed into")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/tallowmark DESTINATION ${TALLOWMARK_PYTHON_DIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

# The browser extension, unpacked: `tallowmark browser-setup` finds it at
# <bin>/../share/tallowmark/extension.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/extension/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tallowmark/extension)

# The native messaging host manifests in the browsers' system-wide folders.
# Chrome's own (/etc/opt/chrome) is left out: a Debian package may not own
# files under /etc/opt, and `tallowmark browser-setup` registers the host
# for Chrome per user.
# The host's name and the extension ids are read from native_host.h, so
# these manifests and `tallowmark browser-setup` name the same ones.
function(tallowmark_header_string name out)
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/host/native_host.h line
    REGEX "constexpr std::string_view ${name} = \"[^\"]+\";")
  if(NOT line MATCHES "\"([^\"]+)\"")
    message(FATAL_ERROR "src/host/native_host.h does not define ${name}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
tallowmark_header_string(kNativeHostName TALLOWMARK_NATIVE_HOST_NAME)
tallowmark_header_string(kChromiumExtensionId TALLOWMARK_CHROMIUM_EXTENSION_ID)
tallowmark_header_string(kFirefoxExtensionId TALLOWMARK_FIREFOX_EXTENSION_ID)
set(TALLOWMARK_HOST_PATH ${CMAKE_INSTALL_FULL_BINDIR}/tallowmark)
set(TALLOWMARK_HOST_MANIFEST ${TALLOWMARK_NATIVE_HOST_NAME}.json)
configure_file(${CMAKE_SOURCE_DIR}/packaging/host-manifest-chromium.json.in
  ${CMAKE_BINARY_DIR}/host-manifests/chromium/${TALLOWMARK_HOST_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/host-manifest-firefox.json.in
  ${CMAKE_BINARY_DIR}/host-manifests/firefox/${TALLOWMARK_HOST_MANIFEST} @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/host-manifests/chromium/${TALLOWMARK_HOST_MANIFEST}
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/chromium/native-messaging-hosts)
install(FILES ${CMAKE_BINARY_DIR}/host-manifests/firefox/${TALLOWMARK_HOST_MANIFEST}
  DESTINATION lib/mozilla/native-messaging-hosts)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallowmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tallowmark developers")
set(CPACK_PACKAGE_CONTACT "Tallowmark developers <dev@tallowmark.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "signing control for PKCS #7 messages with the user's certificates")
set(CPACK_PACKAGE_DESCRIPTION
"Tallowmark signs, verifies, envelopes, opens and hashes data as PKCS #7
messages with the current user's certificates and keys (in the profile or
on PKCS #11 tokens), encodes and decodes Base64, and packs text fields and
files into one form record that is signed or enveloped as a whole.

This package holds the tallowmark command, the embedding library
libtallowmark.so.1 with its C header and Python module, the desktop
dialogs, and the browser extension with its native messaging host.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module and Qt's Chinese translations (file dialogs); the libraries' own dependencies are added from shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3:any, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
configure_file(${CMAKE_SOURCE_DIR}/packaging/conffiles.in ${CMAKE_BINARY_DIR}/debian/conffiles @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/triggers ${CMAKE_BINARY_DIR}/debian/triggers COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/debian/conffiles ${CMAKE_BINARY_DIR}/debian/triggers)
include(CPack)

# The staged install and the package, checked end to end. A sanitizer build
# has nothing to add here and is skipped.
if(NOT TALLOWMARK_SANITIZE AND NOT TALLOWMARK_FUZZ)
  add_test(NAME install_and_package
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_and_package PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
