# The desktop's Secret Service, for the key set's secret: a module of its own
# (libtallowmark-secret.so, over libsecret-1) that the platform loads with
# dlopen() only in a process that has a session bus. Nothing else links
# libsecret or GLib, so the command, the library and the tests start without
# them. Without libsecret the module is not built and the secret is kept in
# the profile's file.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
endif()
if(LIBSECRET_FOUND)
  add_library(tallowmark_secret MODULE
    ${CMAKE_SOURCE_DIR}/src/secret_service/secret_service_module.cpp)
  # The module entry's declarations only: it links nothing of the platform.
  tallowmark_include_folder(tallowmark_secret platform PRIVATE)
  target_link_libraries(tallowmark_secret PRIVATE PkgConfig::LIBSECRET Threads::Threads)
  set_target_properties(tallowmark_secret PROPERTIES OUTPUT_NAME tallowmark-secret PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(NOT TALLOWMARK_SANITIZE AND NOT TALLOWMARK_TSAN AND NOT TALLOWMARK_FUZZ)
    target_link_options(tallowmark_secret PRIVATE "LINKER:--no-undefined")
  endif()
  install(TARGETS tallowmark_secret LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tallowmark)
  # Whatever may reach the key secret finds the module beside it.
  foreach(user tallowmark tallowmark_library platform_tests host_tests library_tests)
    if(TARGET ${user})
      add_dependencies(${user} tallowmark_secret)
    endif()
  endforeach()
  if(TARGET platform_tests)
    target_compile_definitions(platform_tests PRIVATE TALLOWMARK_SECRET_MODULE_BUILT=1)
    # The key secret in a throwaway GNOME Keyring on a bus of its own; skipped
    # (exit 77) where dbus-run-session or gnome-keyring-daemon is missing.
    add_test(NAME secret_service
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/platform/secret_service_test.sh $<TARGET_FILE:platform_tests>)
    set_tests_properties(secret_service PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endif()
else()
  message(STATUS "libsecret-1 not found: the key secret is kept in the profile's file")
endif()

# A module of another build (another ABI number) for the loader's tests; built
# with or without libsecret.
if(TARGET platform_tests)
  add_library(tallowmark_fake_secret MODULE ${CMAKE_SOURCE_DIR}/tests/platform/fake_secret_module.cpp)
  tallowmark_include_folder(tallowmark_fake_secret platform PRIVATE)
  set_target_properties(tallowmark_fake_secret PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  target_compile_definitions(platform_tests PRIVATE
    TALLOWMARK_FAKE_SECRET_MODULE="$<TARGET_FILE:tallowmark_fake_secret>")
  add_dependencies(platform_tests tallowmark_fake_secret)
endif()

# The first key stored by a process killed while it writes the key secret
# (strace injects the kill); skipped (exit 77) without strace.
if(TARGET tallowmark)
  add_test(NAME key_secret_kill
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/platform/key_secret_kill_test.sh $<TARGET_FILE:tallowmark>)
  set_tests_properties(key_secret_kill PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
