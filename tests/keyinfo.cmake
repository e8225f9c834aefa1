# The key's text rules, linked with keyinfo/ alone: no window, no fixture.
qt_add_executable(tst_keyinfo ${CMAKE_CURRENT_LIST_DIR}/tst_keyinfo.cpp)
set_target_properties(tst_keyinfo PROPERTIES AUTOMOC ON)
target_link_libraries(tst_keyinfo PRIVATE keymoss_keyinfo Qt6::Test)
add_test(NAME tst_keyinfo COMMAND tst_keyinfo)
