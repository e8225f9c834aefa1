# Run by CPack on the staged files before it packs them: strips every ELF file as dh_strip does,
# debugging symbols and the .comment and .note sections, which nothing reads at run time.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file ${staged})
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        message(STATUS "strip ${file}")
        execute_process(COMMAND "${CPACK_KEYMOSS_STRIP}" --remove-section=.comment --remove-section=.note
                                "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
