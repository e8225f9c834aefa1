foreach(test tst_installer tst_installer_button tst_installer_front_end)
    keymoss_add_test(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp LIBS keymoss_installer)
    target_compile_definitions(${test} PRIVATE KEYMOSS_CLI_SCRIPT="${CMAKE_SOURCE_DIR}/installer/keymoss-mac.sh")
endforeach()
