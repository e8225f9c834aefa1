# Virtual keys as Linux shows USB security keys (udev, /dev/hidrawN, the HID ioctls), for the
# plain tool, front end and window; only in virtual-key builds on Linux.
if(NOT KEYMOSS_VIRTUAL_KEY OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

add_executable(keymoss-kernel-key ${CMAKE_CURRENT_LIST_DIR}/fixtures/kernel_key/kernel_key.cpp)
target_compile_definitions(keymoss-kernel-key PRIVATE KEYMOSS_VKEY="$<TARGET_FILE:keymoss-vkey>")
add_dependencies(keymoss-kernel-key keymoss-vkey)
