foreach(test tst_terminal tst_terminal_emulators tst_terminal_change_pin)
    keymoss_add_test(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp LIBS keymoss_terminal)
endforeach()
keymoss_add_test(tst_terminal_windows ${CMAKE_CURRENT_LIST_DIR}/tst_terminal_windows.cpp LIBS keymoss_windows)

# One fake terminal emulator; the tests link it under each emulator's name.
add_executable(fake-terminal ${CMAKE_CURRENT_LIST_DIR}/fixtures/terminals/fake_terminal.cpp)
set_target_properties(fake-terminal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fakes)
foreach(test tst_terminal tst_terminal_emulators tst_terminal_change_pin tst_terminal_windows
             tst_installer tst_installer_button tst_installer_front_end)
    if(TARGET ${test})
        target_include_directories(${test} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fixtures/terminals)
        target_compile_definitions(${test} PRIVATE KEYMOSS_FAKE_TERMINAL="$<TARGET_FILE:fake-terminal>")
        add_dependencies(${test} fake-terminal)
    endif()
endforeach()
