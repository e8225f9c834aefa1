# Random words through quoting, AppleScript embedding and real shells.
keymoss_add_test(tst_shell_quoting ${CMAKE_CURRENT_LIST_DIR}/tst_shell_quoting.cpp LIBS keymoss_terminal)
