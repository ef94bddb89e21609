# The desktop's Secret Service through libsecret-1, for the key set's secret.
# Without libsecret the control builds all the same and keeps the secret in
# the profile's file.
if(TARGET tallowmark_platform)
  set(TALLOWMARK_SECRET_TARGET tallowmark_platform)
else()
  set(TALLOWMARK_SECRET_TARGET tallowmark_core)
endif()

find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
endif()
if(LIBSECRET_FOUND)
  target_link_libraries(${TALLOWMARK_SECRET_TARGET} PRIVATE PkgConfig::LIBSECRET)
  target_compile_definitions(${TALLOWMARK_SECRET_TARGET} PRIVATE TALLOWMARK_HAVE_LIBSECRET=1)
  if(TARGET platform_tests)
    # The key secret in a throwaway GNOME Keyring on a bus of its own; skipped
    # (exit 77) where dbus-run-session or gnome-keyring-daemon is missing.
    add_test(NAME secret_service
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/platform/secret_service_test.sh $<TARGET_FILE:platform_tests>)
    set_tests_properties(secret_service PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endif()
else()
  message(STATUS "libsecret-1 not found: the key secret is kept in the profile's file")
endif()

# The first key stored by a process killed while it writes the key secret
# (strace injects the kill); skipped (exit 77) without strace.
if(TARGET tallowmark)
  add_test(NAME key_secret_kill
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/platform/key_secret_kill_test.sh $<TARGET_FILE:tallowmark>)
  set_tests_properties(key_secret_kill PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
