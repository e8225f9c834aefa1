keymoss_add_test(tst_credentials ${CMAKE_CURRENT_LIST_DIR}/tst_credentials.h
    ${CMAKE_CURRENT_LIST_DIR}/tst_credentials_passkeys.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_credentials_fingerprints.cpp)
keymoss_add_test(tst_passkeys_table ${CMAKE_CURRENT_LIST_DIR}/tst_passkeys_table.cpp)
