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

# tallowmark-methods(7), the methods' reference, is printed by the command
# from its method table, so the page cannot fall behind the methods.
set(TALLOWMARK_METHODS_MAN_GZ ${CMAKE_BINARY_DIR}/tallowmark-methods.7.gz)
add_custom_command(OUTPUT ${TALLOWMARK_METHODS_MAN_GZ}
  COMMAND sh -c "\"$1\" methods --man | gzip -9n > \"$2\"" sh $<TARGET_FILE:tallowmark>
          ${TALLOWMARK_METHODS_MAN_GZ}
  DEPENDS tallowmark VERBATIM)
add_custom_target(tallowmark_methods_man ALL DEPENDS ${TALLOWMARK_METHODS_MAN_GZ})
install(FILES ${TALLOWMARK_METHODS_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)

# Every destination follows the prefix `cmake --install` is given (or the
# configured one): a relative destination is taken under it, and the
# system configuration folder is worked out at install time the way
# GNUInstallDirs does (prefix /usr or / gives /etc, /opt/NAME gives
# /etc/opt/NAME, any other prefix PREFIX/etc), so the package (prefix /usr)
# keeps /etc while `--prefix ROOT` and `DESTDIR=ROOT` write under ROOT only.
# TALLOWMARK_INSTALL_SYSCONFDIR is set by this code for the install rules
# that follow it.
install(CODE "
  set(TALLOWMARK_INSTALL_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
  if(NOT IS_ABSOLUTE \"\${TALLOWMARK_INSTALL_SYSCONFDIR}\")
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/(usr/?)?$\")
      set(TALLOWMARK_INSTALL_SYSCONFDIR \"/\${TALLOWMARK_INSTALL_SYSCONFDIR}\")
    elseif(CMAKE_INSTALL_PREFIX MATCHES \"^/opt/(.+)$\")
      set(TALLOWMARK_INSTALL_SYSCONFDIR \"/\${TALLOWMARK_INSTALL_SYSCONFDIR}/opt/\${CMAKE_MATCH_1}\")
    else()
      set(TALLOWMARK_INSTALL_SYSCONFDIR \"\${CMAKE_INSTALL_PREFIX}/\${TALLOWMARK_INSTALL_SYSCONFDIR}\")
    endif()
  endif()
")

# The settings file: /etc/tallowmark for the system install.
install(CODE "
  file(INSTALL DESTINATION \"\${TALLOWMARK_INSTALL_SYSCONFDIR}/tallowmark\" TYPE FILE
       FILES \"${CMAKE_SOURCE_DIR}/packaging/CtlSettings.reg\")
")

set(TALLOWMARK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${TALLOWMARK_CHANGELOG_GZ}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${TALLOWMARK_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(tallowmark_changelog ALL DEPENDS ${TALLOWMARK_CHANGELOG_GZ})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${TALLOWMARK_CHANGELOG_GZ}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Python module, where the system's Python finds it (Debian's layout for
# prefix /usr). It loads libtallowmark.so.1 through the dynamic loader. The
# folder is relative to the prefix; a build folder configured before it was
# (whose cache holds <prefix>/lib/python3/dist-packages) is moved over.
set(TALLOWMARK_PYTHON_DIR "lib/python3/dist-packages"
  CACHE PATH "Folder the Python module tallowmark/ is installed into (relative: under the prefix)")
if(TALLOWMARK_PYTHON_DIR MATCHES "^/(usr|usr/local)/lib/python3/dist-packages$")
  set_property(CACHE TALLOWMARK_PYTHON_DIR PROPERTY VALUE "lib/python3/dist-packages")
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/tallowmark DESTINATION ${TALLOWMARK_PYTHON_DIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

# The browser extension, unpacked: `tallowmark browser-setup` finds it at
# <bin>/../share/tallowmark/extension.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/extension/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tallowmark/extension)
# Debian's Chromium loads every extension in /usr/share/chromium/extensions
# (its /etc/chromium.d/extensions), so a link there delivers ours to each
# user with the fixed id; the link is relative, within the same prefix.
set(TALLOWMARK_CHROMIUM_LINK ${CMAKE_BINARY_DIR}/chromium-extensions/tallowmark)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/chromium-extensions)
file(CREATE_LINK ../../tallowmark/extension ${TALLOWMARK_CHROMIUM_LINK} SYMBOLIC)
install(FILES ${TALLOWMARK_CHROMIUM_LINK} DESTINATION ${CMAKE_INSTALL_DATADIR}/chromium/extensions)
# The same extension packed for Firefox (an .xpi is a zip of the folder's
# files), for about:addons' "Install Add-on From File" or an enterprise
# policy's install_url.
file(GLOB TALLOWMARK_EXTENSION_FILES RELATIVE ${CMAKE_SOURCE_DIR}/web/extension
  CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/extension/*)
list(SORT TALLOWMARK_EXTENSION_FILES)
set(TALLOWMARK_XPI ${CMAKE_BINARY_DIR}/tallowmark.xpi)
list(TRANSFORM TALLOWMARK_EXTENSION_FILES PREPEND ${CMAKE_SOURCE_DIR}/web/extension/
  OUTPUT_VARIABLE TALLOWMARK_EXTENSION_PATHS)
add_custom_command(OUTPUT ${TALLOWMARK_XPI}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TALLOWMARK_XPI}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${TALLOWMARK_XPI} --format=zip -- ${TALLOWMARK_EXTENSION_FILES}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web/extension
  DEPENDS ${TALLOWMARK_EXTENSION_PATHS} VERBATIM)
add_custom_target(tallowmark_xpi ALL DEPENDS ${TALLOWMARK_XPI})
# browser-setup run from the build folder names the package beside it.
add_dependencies(tallowmark tallowmark_xpi)
install(FILES ${TALLOWMARK_XPI} DESTINATION ${CMAKE_INSTALL_DATADIR}/tallowmark)

# The native messaging host manifests in the browsers' system-wide folders.
# Chrome's own (/etc/opt/chrome) is left out: a Debian package may not own
# files under /etc/opt, and `tallowmark browser-setup` registers the host
# for Chrome per user.
# The host's name and the extension ids are read from native_host.h, so
# these manifests and `tallowmark browser-setup` name the same ones.
function(tallowmark_header_string name out)
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/host/bridge/native_host.h line
    REGEX "constexpr std::string_view ${name} = \"[^\"]+\";")
  if(NOT line MATCHES "\"([^\"]+)\"")
    message(FATAL_ERROR "src/host/bridge/native_host.h does not define ${name}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
tallowmark_header_string(kNativeHostName TALLOWMARK_NATIVE_HOST_NAME)
tallowmark_header_string(kChromiumExtensionId TALLOWMARK_CHROMIUM_EXTENSION_ID)
tallowmark_header_string(kFirefoxExtensionId TALLOWMARK_FIREFOX_EXTENSION_ID)
# Each manifest names the command where this install puts it, so it is
# written at install time from the prefix given then.
set(TALLOWMARK_HOST_PATH "@TALLOWMARK_HOST_PATH@")
set(TALLOWMARK_HOST_MANIFEST ${TALLOWMARK_NATIVE_HOST_NAME}.json)
foreach(browser chromium firefox)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/host-manifest-${browser}.json.in
    ${CMAKE_BINARY_DIR}/host-manifests/${browser}.json.stage @ONLY)
endforeach()
install(CODE "
  set(TALLOWMARK_HOST_PATH \"${CMAKE_INSTALL_BINDIR}/tallowmark\")
  if(NOT IS_ABSOLUTE \"\${TALLOWMARK_HOST_PATH}\")
    set(TALLOWMARK_HOST_PATH \"\${CMAKE_INSTALL_PREFIX}/\${TALLOWMARK_HOST_PATH}\")
  endif()
  foreach(browser chromium firefox)
    configure_file(\"${CMAKE_BINARY_DIR}/host-manifests/\${browser}.json.stage\"
      \"${CMAKE_BINARY_DIR}/host-manifests/\${browser}/${TALLOWMARK_HOST_MANIFEST}\" @ONLY)
  endforeach()
  file(INSTALL DESTINATION \"\${TALLOWMARK_INSTALL_SYSCONFDIR}/chromium/native-messaging-hosts\"
       TYPE FILE FILES \"${CMAKE_BINARY_DIR}/host-manifests/chromium/${TALLOWMARK_HOST_MANIFEST}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/mozilla/native-messaging-hosts\"
       TYPE FILE FILES \"${CMAKE_BINARY_DIR}/host-manifests/firefox/${TALLOWMARK_HOST_MANIFEST}\")
")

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
# The Python module, the public suffix list the bridge reads and Qt's Chinese
# translations (file dialogs); the libraries' own dependencies are added from
# shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3:any, publicsuffix, qt6-translations-l10n")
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
  # The packaged extension in Debian's Chromium, with no --load-extension of
  # ours; skips (77) where it cannot run (not root, no Chromium or node).
  add_test(NAME package_browser_chromium
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/package_browser_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_browser_chromium PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
    SKIP_RETURN_CODE 77)
endif()
