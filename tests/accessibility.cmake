# The PIN typed into the real prompt while a listener on the AT-SPI bus records what it hears. It
# needs an X display and a D-Bus session (tests/ci/40-real-terminal.sh runs it so); elsewhere it skips.
keymoss_add_test(tst_pin_accessibility ${CMAKE_CURRENT_LIST_DIR}/tst_pin_accessibility.cpp)
target_compile_definitions(tst_pin_accessibility PRIVATE
    KEYMOSS_ATSPI_LISTENER="${CMAKE_CURRENT_LIST_DIR}/atspi_listener.py")
set_tests_properties(tst_pin_accessibility PROPERTIES LABELS accessibility)
