keymoss_add_test(tst_app ${CMAKE_CURRENT_LIST_DIR}/tst_app.h ${CMAKE_CURRENT_LIST_DIR}/tst_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tst_app_device_view.cpp)
keymoss_add_test(tst_busy ${CMAKE_CURRENT_LIST_DIR}/tst_busy.cpp)
keymoss_add_test(tst_busy_one_handler ${CMAKE_CURRENT_LIST_DIR}/tst_busy_one_handler.cpp)
keymoss_add_test(tst_startup ${CMAKE_CURRENT_LIST_DIR}/tst_startup.cpp)
target_compile_definitions(tst_startup PRIVATE KEYMOSS_GUI_MAC="$<TARGET_FILE:gui-mac>")
add_dependencies(tst_startup gui-mac)
if(Fontconfig_FOUND)
    target_link_libraries(tst_startup PRIVATE Fontconfig::Fontconfig)
    target_compile_definitions(tst_startup PRIVATE KEYMOSS_HAVE_FONTCONFIG)
endif()
# The menu bar: its items and their states, reset and the key's settings, with the fake tool.
keymoss_add_test(tst_menus ${CMAKE_CURRENT_LIST_DIR}/tst_menus.cpp)

# On a 1600x1000 screen at scale factor 2: 800x500 device-independent pixels.
keymoss_add_test(tst_app_windows ${CMAKE_CURRENT_LIST_DIR}/tst_app_windows.cpp)
set_tests_properties(tst_app_windows PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/fixtures/screens/1600x1000.json;QT_SCALE_FACTOR=2")

# On a 1280x800 screen at scale factor 2 (640x400, smaller than the main window's 800x500) with
# window frames.
keymoss_add_test(tst_app_small_screen ${CMAKE_CURRENT_LIST_DIR}/tst_app_small_screen.cpp)
set_tests_properties(tst_app_small_screen PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/fixtures/screens/1280x800-framed.json;QT_SCALE_FACTOR=2")

# The real main window through AT-SPI under Xvfb (python3-pyatspi, at-spi2-core, xvfb); skipped
# where those are not installed.
add_executable(keymoss-screen-reader-app ${CMAKE_CURRENT_LIST_DIR}/fixtures/screen_reader/screen_reader_app.cpp)
target_link_libraries(keymoss-screen-reader-app PRIVATE keymoss_fixtures)
add_test(NAME screen_reader COMMAND ${CMAKE_CURRENT_LIST_DIR}/screen_reader.sh
    $<TARGET_FILE:keymoss-screen-reader-app> $<TARGET_FILE:fake-korvex> ${CMAKE_CURRENT_BINARY_DIR}/fakebin)
set_tests_properties(screen_reader PROPERTIES LABELS screen-reader SKIP_RETURN_CODE 77 TIMEOUT 120)

# Keys plugged in and pulled out while the window is open, with the fake tool.
keymoss_add_test(tst_key_watch ${CMAKE_CURRENT_LIST_DIR}/tst_key_watch.cpp)
