keymoss_add_test(tst_credentials ${CMAKE_CURRENT_LIST_DIR}/tst_credentials.cpp)
