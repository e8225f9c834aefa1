# The application against the real tool and the virtual key; only in virtual-key builds.
if(NOT (KEYMOSS_VIRTUAL_KEY AND TARGET fido2-korvex))
    return()
endif()

# keymoss_vkey_fixture comes from vkey.cmake, included after this file; the link resolves later.
keymoss_add_test(tst_e2e ${CMAKE_CURRENT_LIST_DIR}/tst_e2e.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_e2e.h
                 LIBS keymoss_vkey_fixture keymoss_fixtures)
keymoss_add_test(tst_e2e_settings ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_settings.cpp LIBS keymoss_vkey_fixture keymoss_fixtures)
# Every shape of key (vkey --profile) through the same window sequence.
keymoss_add_test(tst_e2e_profiles ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_profiles.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_e2e.h
                 LIBS keymoss_vkey_fixture keymoss_fixtures)
# What the boxes say when a run fails for a reason the window knows.
keymoss_add_test(tst_e2e_boxes ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_boxes.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_e2e.h
                 LIBS keymoss_vkey_fixture keymoss_fixtures)
# Two keys, a Fingerprints window for each.
keymoss_add_test(tst_e2e_two_keys ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_two_keys.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_e2e.h
                 LIBS keymoss_vkey_fixture keymoss_fixtures)
# Keys pulled out or still busy while the main window reads them.
keymoss_add_test(tst_e2e_key_trouble ${CMAKE_CURRENT_LIST_DIR}/tst_e2e_key_trouble.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_e2e.h
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures/korvex/udp_tap.cpp LIBS keymoss_vkey_fixture keymoss_fixtures)
# The PIN in the application's memory after each way it goes, read by the test from its own memory.
keymoss_add_test(tst_pin_memory ${CMAKE_CURRENT_LIST_DIR}/tst_pin_memory.cpp LIBS keymoss_vkey_fixture keymoss_fixtures)
