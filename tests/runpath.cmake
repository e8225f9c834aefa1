# No program or library of the build tree may search an empty or relative directory for libraries.
add_test(NAME build_runpath COMMAND ${CMAKE_CURRENT_LIST_DIR}/runpath_check.sh ${CMAKE_BINARY_DIR})
