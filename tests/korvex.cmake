# fido2-korvex: command line, formatters, error lines and terminal prompts; no key needed.
if(TARGET korvex_core)
    keymoss_add_test(tst_korvex ${CMAKE_CURRENT_LIST_DIR}/tst_korvex.cpp LIBS korvex_core korvex_format)
    keymoss_add_test(tst_korvex_options ${CMAKE_CURRENT_LIST_DIR}/tst_korvex_options.cpp LIBS korvex_core)
    keymoss_add_test(tst_korvex_prompts ${CMAKE_CURRENT_LIST_DIR}/tst_korvex_prompts.cpp
        ${CMAKE_CURRENT_LIST_DIR}/fixtures/korvex/pty_conversation.cpp LIBS korvex_core)
    keymoss_add_test(tst_korvex_listing ${CMAKE_CURRENT_LIST_DIR}/tst_korvex_listing.cpp LIBS korvex_core)
    keymoss_add_test(tst_korvex_pin ${CMAKE_CURRENT_LIST_DIR}/tst_korvex_pin.cpp LIBS korvex_core)
    keymoss_add_test(tst_korvex_transport ${CMAKE_CURRENT_LIST_DIR}/tst_korvex_transport.cpp LIBS korvex_core)
endif()

# The tool on keys as Linux shows them (tests/kernel_key.cmake), when the key is not the user's to
# open, held by another program, pulled out or still busy; needs root, runs with the kernel-key stage.
if(TARGET keymoss_kernel_key_fixture)
    keymoss_add_test(tst_korvex_hidraw ${CMAKE_CURRENT_LIST_DIR}/tst_korvex_hidraw.cpp LIBS keymoss_kernel_key_fixture)
    set_tests_properties(tst_korvex_hidraw PROPERTIES LABELS kernel-key)
    # The window's boxes for such keys.
    keymoss_add_test(tst_kernel_key_window_trouble ${CMAKE_CURRENT_LIST_DIR}/tst_kernel_key_window_trouble.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/tst_e2e.h LIBS keymoss_kernel_key_fixture keymoss_vkey_fixture keymoss_fixtures)
    set_tests_properties(tst_kernel_key_window_trouble PROPERTIES LABELS kernel-key)
endif()
