# The embedding library libtallowmark.so.1 (include/tallowmark.h over
# src/library), its install rules, its pkg-config file and its tests.
#
# Included before the control's own targets are made, so that the settings
# below (position-independent code, ThreadSanitizer) reach every object the
# shared library is linked from; what needs the other targets runs at the
# end of the top directory.

include(GNUInstallDirs)

option(TALLOWMARK_TSAN "Build with ThreadSanitizer" OFF)
if(TALLOWMARK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The static libraries end up inside a shared one.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(TALLOWMARK_LIBRARY_VERSION 1.0.0)
set(TALLOWMARK_LIBRARY_DIR ${CMAKE_SOURCE_DIR}/src/library)

# The library's own code, as objects, so the tests can link them beside the
# control and look at its handle counts.
file(GLOB TALLOWMARK_LIBRARY_SOURCES CONFIGURE_DEPENDS ${TALLOWMARK_LIBRARY_DIR}/*.cpp)
add_library(tallowmark_embedding OBJECT ${TALLOWMARK_LIBRARY_SOURCES})
target_include_directories(tallowmark_embedding PUBLIC ${CMAKE_SOURCE_DIR}/include)
tallowmark_include_folder(tallowmark_embedding library PUBLIC)
target_link_libraries(tallowmark_embedding PUBLIC tallowmark_host)
set_target_properties(tallowmark_embedding PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

add_library(tallowmark_library SHARED)
target_link_libraries(tallowmark_library PRIVATE tallowmark_embedding)
set_target_properties(tallowmark_library PROPERTIES
  OUTPUT_NAME tallowmark
  VERSION ${TALLOWMARK_LIBRARY_VERSION}
  SOVERSION 1
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${TALLOWMARK_LIBRARY_DIR}/exports.map)
# The version script keeps every symbol but tm_* local, including those of
# the static libraries linked in; --exclude-libs hides archive members too.
target_link_options(tallowmark_library PRIVATE
  "LINKER:--version-script=${TALLOWMARK_LIBRARY_DIR}/exports.map"
  "LINKER:--exclude-libs,ALL")
if(NOT TALLOWMARK_SANITIZE AND NOT TALLOWMARK_TSAN AND NOT TALLOWMARK_FUZZ)
  # Sanitizer runtimes stay undefined in a shared library; elsewhere every
  # symbol must resolve when the library is linked.
  target_link_options(tallowmark_library PRIVATE "LINKER:--no-undefined")
endif()

# Tests. The C++ tests link the library's objects; the thread test is its
# own program so that a ThreadSanitizer build needs only it.
file(GLOB TALLOWMARK_LIBRARY_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/library/*_test.cpp)
list(REMOVE_ITEM TALLOWMARK_LIBRARY_TESTS ${CMAKE_SOURCE_DIR}/tests/library/threads_test.cpp)
add_executable(library_tests ${TALLOWMARK_LIBRARY_TESTS})
target_link_libraries(library_tests PRIVATE tallowmark_embedding tallowmark_test_support GTest::gtest_main)
add_dependencies(library_tests tallowmark)
add_executable(library_thread_tests ${CMAKE_SOURCE_DIR}/tests/library/threads_test.cpp)
target_link_libraries(library_thread_tests PRIVATE tallowmark_embedding tallowmark_test_support GTest::gtest_main)

# The installed header and library from C, and the Python module, load the
# real shared library; a sanitizer runtime cannot be loaded that way.
if(NOT TALLOWMARK_SANITIZE AND NOT TALLOWMARK_TSAN AND NOT TALLOWMARK_FUZZ)
  set(TALLOWMARK_LIBRARY_SHELL_TESTS ON)
  find_program(TALLOWMARK_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(TALLOWMARK_PYTHON)
    execute_process(COMMAND ${TALLOWMARK_PYTHON} -c "import pytest"
      RESULT_VARIABLE TALLOWMARK_PYTEST_MISSING OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT TALLOWMARK_PYTHON OR TALLOWMARK_PYTEST_MISSING)
    message(WARNING "No python3 with pytest: the Python module's tests are left out")
    unset(TALLOWMARK_PYTHON)
  endif()
endif()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tallowmark_library_late)
function(tallowmark_library_late)
  gtest_discover_tests(library_tests
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  gtest_discover_tests(library_thread_tests
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  if(TALLOWMARK_LIBRARY_SHELL_TESTS)
    add_test(NAME library_installed_from_c
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/library/installed_library_test.sh
              ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/tests/library/sign_text.c)
    set_tests_properties(library_installed_from_c PROPERTIES TIMEOUT 120)
    if(TALLOWMARK_PYTHON)
      add_test(NAME library_python
        COMMAND ${TALLOWMARK_PYTHON} -m pytest -q -p no:cacheprovider
                ${CMAKE_SOURCE_DIR}/tests/python)
      set_tests_properties(library_python PROPERTIES TIMEOUT 120 ENVIRONMENT
        "TALLOWMARK_LIBRARY=$<TARGET_FILE:tallowmark_library>;TALLOWMARK_BINARY=$<TARGET_FILE:tallowmark>;PYTHONPATH=${CMAKE_SOURCE_DIR}/python")
    endif()
  endif()
  # Installation: the command, the library with its soname and development
  # links, the header and the pkg-config file. The pkg-config file is written
  # at install time, so it names the prefix given to `cmake --install`.
  install(TARGETS tallowmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS tallowmark_library LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/include/tallowmark.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(TALLOWMARK_PC_PREFIX "@TALLOWMARK_PC_PREFIX@")
  configure_file(${TALLOWMARK_LIBRARY_DIR}/tallowmark.pc.in
    ${CMAKE_BINARY_DIR}/tallowmark.pc.stage @ONLY)
  install(CODE "
    set(TALLOWMARK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_BINARY_DIR}/tallowmark.pc.stage\" \"${CMAKE_BINARY_DIR}/tallowmark.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
         TYPE FILE FILES \"${CMAKE_BINARY_DIR}/tallowmark.pc\")
  ")

  # The per-call cost of tm_call beside a direct call of the control (which
  # the benchmark links statically).
  if(TARGET library_bench)
    target_link_libraries(library_bench PRIVATE tallowmark_library)
    target_include_directories(library_bench PRIVATE ${CMAKE_SOURCE_DIR}/include)
  endif()
endfunction()
