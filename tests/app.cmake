keymoss_add_test(tst_app ${CMAKE_CURRENT_LIST_DIR}/tst_app.h ${CMAKE_CURRENT_LIST_DIR}/tst_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tst_app_device_view.cpp)
keymoss_add_test(tst_busy ${CMAKE_CURRENT_LIST_DIR}/tst_busy.cpp)
keymoss_add_test(tst_busy_one_handler ${CMAKE_CURRENT_LIST_DIR}/tst_busy_one_handler.cpp)
keymoss_add_test(tst_startup ${CMAKE_CURRENT_LIST_DIR}/tst_startup.cpp)
if(Fontconfig_FOUND)
    target_link_libraries(tst_startup PRIVATE Fontconfig::Fontconfig)
    target_compile_definitions(tst_startup PRIVATE KEYMOSS_HAVE_FONTCONFIG)
endif()
# The menu bar: its items and their states, reset and the key's settings, with the fake tool.
keymoss_add_test(tst_menus ${CMAKE_CURRENT_LIST_DIR}/tst_menus.cpp)
