# The virtual key driven through libfido2's real protocol code; only in virtual-key builds.
if(NOT KEYMOSS_VIRTUAL_KEY)
    return()
endif()

add_library(keymoss_vkey_fixture STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/vkey/virtual_key.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/vkey/virtual_key.h
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/vkey/key_calls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/vkey/key_calls.h
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/vkey/tool_run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/vkey/tool_run.h
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/vkey/terminal_run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/vkey/terminal_run.h)
target_include_directories(keymoss_vkey_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR}/fixtures/vkey)
target_link_libraries(keymoss_vkey_fixture PUBLIC keymoss_udp_io Qt6::Core Qt6::Test)
target_compile_definitions(keymoss_vkey_fixture PUBLIC
    KEYMOSS_VKEY="$<TARGET_FILE:keymoss-vkey>"
    KEYMOSS_VKEY_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/vkey")
add_dependencies(keymoss_vkey_fixture keymoss-vkey)
# The real tool, built with the option, when its folder is there.
if(TARGET fido2-korvex)
    target_compile_definitions(keymoss_vkey_fixture PUBLIC KEYMOSS_KORVEX="$<TARGET_FILE:fido2-korvex>")
    add_dependencies(keymoss_vkey_fixture fido2-korvex)
endif()

keymoss_add_test(tst_vkey ${CMAKE_CURRENT_LIST_DIR}/tst_vkey.cpp LIBS keymoss_vkey_fixture)
keymoss_add_test(tst_vkey_tool ${CMAKE_CURRENT_LIST_DIR}/tst_vkey_tool.cpp LIBS keymoss_vkey_fixture)
keymoss_add_test(tst_settings ${CMAKE_CURRENT_LIST_DIR}/tst_settings.cpp LIBS keymoss_vkey_fixture keymoss_vkey_core)
keymoss_add_test(tst_vkey_profiles ${CMAKE_CURRENT_LIST_DIR}/tst_vkey_profiles.cpp LIBS keymoss_vkey_fixture)
target_compile_definitions(tst_vkey_profiles PRIVATE KEYMOSS_CLI_SCRIPT="${CMAKE_SOURCE_DIR}/installer/keymoss-mac.sh")
keymoss_add_test(tst_vkey_state_file ${CMAKE_CURRENT_LIST_DIR}/tst_vkey_state_file.cpp LIBS keymoss_vkey_fixture)
keymoss_add_test(tst_vkey_scale ${CMAKE_CURRENT_LIST_DIR}/tst_vkey_scale.cpp LIBS keymoss_vkey_fixture keymoss_tool)
find_package(OpenSSL 3 REQUIRED)   # the robustness test recomputes the stored PIN verifier
keymoss_add_test(tst_vkey_robustness ${CMAKE_CURRENT_LIST_DIR}/tst_vkey_robustness.cpp
                 LIBS keymoss_vkey_fixture OpenSSL::Crypto)

# The key against python-fido2, a client library written apart from it (Debian's python3-fido2,
# installed for Debian's own interpreter).
add_test(NAME independent_client
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/independent_client.py $<TARGET_FILE:keymoss-vkey>)
set_tests_properties(independent_client PROPERTIES LABELS independent-client)

# The PIN on the real tool's standard input, its rules, and no other process able to read it.
if(TARGET fido2-korvex)
    keymoss_add_test(tst_pin_input ${CMAKE_CURRENT_LIST_DIR}/tst_pin_input.cpp LIBS keymoss_vkey_fixture keymoss_tool)
    target_compile_definitions(tst_pin_input PRIVATE KEYMOSS_CLI_SCRIPT="${CMAKE_SOURCE_DIR}/installer/keymoss-mac.sh")
    # 500 runs of the tool and 500 of the front end take minutes on a loaded machine: more than
    # Qt Test's five minutes a test function.
    set_tests_properties(tst_pin_input PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=1800000" TIMEOUT 3600)
    # The requests a run sends as the key sees them, and keys pulled out or busy in mid-run.
    keymoss_add_test(tst_korvex_link ${CMAKE_CURRENT_LIST_DIR}/tst_korvex_link.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/fixtures/korvex/udp_tap.cpp LIBS keymoss_vkey_fixture)
    # The keymoss command's inventory and comparison across two virtual keys.
    keymoss_add_test(tst_front_end_keys ${CMAKE_CURRENT_LIST_DIR}/tst_front_end_keys.cpp LIBS keymoss_vkey_fixture)
    target_compile_definitions(tst_front_end_keys PRIVATE KEYMOSS_CLI_SCRIPT="${CMAKE_SOURCE_DIR}/installer/keymoss-mac.sh")
endif()
