# Hand-offs through the real xterm under an X display; only in virtual-key builds (the set-PIN run
# needs the tool and a virtual key). Run by tests/ci/40-real-terminal.sh as an unprivileged user.
if(NOT (KEYMOSS_VIRTUAL_KEY AND TARGET fido2-korvex))
    return()
endif()

# keymoss_vkey_fixture comes from vkey.cmake, included after this file; the link resolves later.
keymoss_add_test(tst_real_terminal ${CMAKE_CURRENT_LIST_DIR}/tst_real_terminal.cpp
    LIBS keymoss_vkey_fixture keymoss_fixtures)
set_tests_properties(tst_real_terminal PROPERTIES LABELS real-terminal)
