keymoss_add_test(tst_terminal ${CMAKE_CURRENT_LIST_DIR}/tst_terminal.cpp LIBS keymoss_terminal)
