keymoss_add_test(tst_tool ${CMAKE_CURRENT_LIST_DIR}/tst_tool.cpp)
