# fido2-korvex's output read back through the application's own parsers.
if(TARGET korvex_format)
    keymoss_add_test(tst_roundtrip ${CMAKE_CURRENT_LIST_DIR}/tst_roundtrip.cpp
        LIBS korvex_format keymoss_credentials keymoss_keyinfo)
endif()
