# The desktop front end: a module of its own (libtallowmark-qt.so) that the
# platform loads with dlopen() when a host asks for "gui". Nothing else links
# Qt, so the library and the command run where Qt is not installed.
include(GNUInstallDirs)

find_package(Qt6 COMPONENTS Widgets Test QUIET)
if(NOT Qt6Widgets_FOUND)
  message(STATUS "Qt 6 Widgets not found: the desktop front end (--ui gui, ui-preview) is not built")
  return()
endif()

# The windows, shared by the module and its widget tests.
add_library(tallowmark_qt_windows OBJECT
  ${CMAKE_SOURCE_DIR}/src/ui_qt/qt_windows.cpp
  ${CMAKE_SOURCE_DIR}/src/ui_qt/qt_ui.cpp)
tallowmark_include_folder(tallowmark_qt_windows ui_qt PUBLIC)
target_link_libraries(tallowmark_qt_windows PUBLIC tallowmark_ui Qt6::Widgets)
set_target_properties(tallowmark_qt_windows PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# The module links its own copy of the user-interface layer (and the text
# layer under it), built with hidden symbols, so it needs nothing from the
# program that loads it and shows nothing of its own.
add_library(tallowmark_qt MODULE
  ${CMAKE_SOURCE_DIR}/src/ui_qt/qt_module.cpp
  $<TARGET_OBJECTS:tallowmark_qt_windows>)
tallowmark_include_folder(tallowmark_qt ui_qt PRIVATE)
target_link_libraries(tallowmark_qt PRIVATE tallowmark_ui Qt6::Widgets)
set_target_properties(tallowmark_qt PROPERTIES OUTPUT_NAME tallowmark-qt PREFIX lib
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(tallowmark_qt PRIVATE -Wl,--no-undefined)
add_dependencies(tallowmark tallowmark_qt)
install(TARGETS tallowmark_qt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tallowmark)

# Leak checks in the sanitizer build skip what Qt's font database holds.
set(TALLOWMARK_QT_LSAN "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui_qt/lsan.supp")

# Widget tests, off screen.
if(Qt6Test_FOUND)
  file(GLOB TALLOWMARK_QT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_qt/*_test.cpp)
  add_executable(ui_qt_tests ${TALLOWMARK_QT_TESTS} $<TARGET_OBJECTS:tallowmark_qt_windows>)
  target_link_libraries(ui_qt_tests PRIVATE tallowmark_test_support Qt6::Widgets Qt6::Test)
  tallowmark_include_folder(ui_qt_tests ui_qt PRIVATE)
  add_test(NAME ui_qt_tests COMMAND ui_qt_tests)
  set_tests_properties(ui_qt_tests PROPERTIES TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${TALLOWMARK_QT_LSAN}")
endif()

# A real window on a virtual X server: skipped where Xvfb or xdotool is missing.
add_test(NAME ui_gui_end_to_end
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/ui_qt/gui_end_to_end.sh $<TARGET_FILE:tallowmark>)
set_tests_properties(ui_gui_end_to_end PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77
  ENVIRONMENT "${TALLOWMARK_QT_LSAN}")

# Every box and dialog drawn off screen; the command fails when a picture is
# missing.
add_test(NAME ui_preview COMMAND tallowmark ui-preview --out ${CMAKE_BINARY_DIR}/ui-preview)
set_tests_properties(ui_preview PROPERTIES TIMEOUT 60 ENVIRONMENT "${TALLOWMARK_QT_LSAN}")
