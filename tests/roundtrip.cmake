# fido2-korvex's output read back through the application's own parsers, linked with those
# libraries alone: no window, no fixture.
if(TARGET korvex_format)
    qt_add_executable(tst_roundtrip ${CMAKE_CURRENT_LIST_DIR}/tst_roundtrip.cpp)
    set_target_properties(tst_roundtrip PROPERTIES AUTOMOC ON)
    target_link_libraries(tst_roundtrip PRIVATE korvex_format keymoss_credentials keymoss_keyinfo Qt6::Test)
    add_test(NAME tst_roundtrip COMMAND tst_roundtrip)
endif()
