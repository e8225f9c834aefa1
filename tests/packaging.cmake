# Runs against the installed .deb only: excluded from the ordinary run with -LE installed.
add_test(NAME installed_package COMMAND ${CMAKE_CURRENT_LIST_DIR}/installed_check.sh)
set_tests_properties(installed_package PROPERTIES LABELS installed)
