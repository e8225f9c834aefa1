# Virtual keys as Linux shows USB security keys (udev, /dev/hidrawN, the HID ioctls), for the
# plain tool, front end and window; only in virtual-key builds on Linux.
if(NOT KEYMOSS_VIRTUAL_KEY OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

add_executable(keymoss-kernel-key ${CMAKE_CURRENT_LIST_DIR}/fixtures/kernel_key/kernel_key.cpp)
target_compile_definitions(keymoss-kernel-key PRIVATE KEYMOSS_VKEY="$<TARGET_FILE:keymoss-vkey>")
add_dependencies(keymoss-kernel-key keymoss-vkey)

# Test programs start the namespace, add keys and run programs in it through this library.
add_library(keymoss_kernel_key_fixture STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/kernel_key/kernel_key_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/kernel_key/kernel_key_fixture.h
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/kernel_key/control.h)
target_include_directories(keymoss_kernel_key_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR}/fixtures/kernel_key)
target_link_libraries(keymoss_kernel_key_fixture PUBLIC Qt6::Core)
target_compile_definitions(keymoss_kernel_key_fixture PUBLIC
    KEYMOSS_KERNEL_KEY="$<TARGET_FILE:keymoss-kernel-key>"
    KEYMOSS_KORVEX="$<TARGET_FILE:fido2-korvex>"
    KEYMOSS_CLI_SCRIPT="${CMAKE_SOURCE_DIR}/installer/keymoss-mac.sh")
add_dependencies(keymoss_kernel_key_fixture keymoss-kernel-key fido2-korvex)

# The stage after the package runs these with the package's programs (tests/ci/25-kernel-key.sh).
keymoss_add_test(tst_kernel_key ${CMAKE_CURRENT_LIST_DIR}/tst_kernel_key.cpp LIBS keymoss_kernel_key_fixture)
set_tests_properties(tst_kernel_key PROPERTIES LABELS kernel-key)
keymoss_add_test(tst_kernel_key_window ${CMAKE_CURRENT_LIST_DIR}/tst_kernel_key_window.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_e2e.h
                 LIBS keymoss_kernel_key_fixture keymoss_vkey_fixture keymoss_fixtures)
set_tests_properties(tst_kernel_key_window PROPERTIES LABELS kernel-key)
