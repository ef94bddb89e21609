# The browser bridge: the page library's tests under node, and the end-to-end
# test that drives headless Chromium with the unpacked extension.

# Denials are counted per registrable domain by the public suffix list:
# Debian's libpsl reads the list the publicsuffix package keeps up to date.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
target_link_libraries(tallowmark_host PUBLIC PkgConfig::PSL)

# browser-setup points at the source tree's extension when run from a build.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/host/commands/browser_setup.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TALLOWMARK_SOURCE_EXTENSION_DIR="${CMAKE_SOURCE_DIR}/web/extension")

find_program(TALLOWMARK_NODE node)
if(TALLOWMARK_NODE)
  add_test(NAME web_page_library
    COMMAND ${TALLOWMARK_NODE} --test ${CMAKE_SOURCE_DIR}/web/test/tallowmark.test.mjs
            ${CMAKE_SOURCE_DIR}/web/test/extension.test.mjs
            ${CMAKE_SOURCE_DIR}/web/test/constants.test.mjs)
  set_tests_properties(web_page_library PROPERTIES TIMEOUT 60)

  # Skips (exit 77) when Chromium or web/test/node_modules is missing.
  add_test(NAME web_bridge_chromium
    COMMAND ${TALLOWMARK_NODE} ${CMAKE_SOURCE_DIR}/web/test/bridge_e2e.mjs $<TARGET_FILE:tallowmark>)
  set_tests_properties(web_bridge_chromium PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77
    RUN_SERIAL TRUE)

  # The same in Firefox ESR over WebDriver BiDi; skips (77) when Firefox or
  # puppeteer-core is missing.
  add_test(NAME web_bridge_firefox
    COMMAND ${TALLOWMARK_NODE} ${CMAKE_SOURCE_DIR}/web/test/bridge_firefox_e2e.mjs
            $<TARGET_FILE:tallowmark>)
  set_tests_properties(web_bridge_firefox PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77
    RUN_SERIAL TRUE)
else()
  message(STATUS "node not found: the browser bridge's web tests are not registered")
endif()
