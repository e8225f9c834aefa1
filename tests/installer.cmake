keymoss_add_test(tst_installer ${CMAKE_CURRENT_LIST_DIR}/tst_installer.cpp LIBS keymoss_installer)
target_compile_definitions(tst_installer PRIVATE
    KEYMOSS_CLI_SCRIPT="${CMAKE_SOURCE_DIR}/installer/keymoss-mac.sh")
