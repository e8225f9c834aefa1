# The PIN held by the application: how it travels to the tool and when it is forgotten.
keymoss_add_test(tst_pin ${CMAKE_CURRENT_LIST_DIR}/tst_pin.cpp)
