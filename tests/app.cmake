keymoss_add_test(tst_app ${CMAKE_CURRENT_LIST_DIR}/tst_app.cpp)
keymoss_add_test(tst_busy ${CMAKE_CURRENT_LIST_DIR}/tst_busy.cpp)
keymoss_add_test(tst_startup ${CMAKE_CURRENT_LIST_DIR}/tst_startup.cpp)
