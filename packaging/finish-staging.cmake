# Runs inside cpack on the staged install tree, before it is packed: what a
# Debian package holds differs from a plain `cmake --install` in two ways.

# The device simulator has an install rule, so that `cmake --install` from a
# source tree gives a complete playground, but it is a development tool: the
# package is for people scanning real networks, where a program that answers
# discovery requests as made-up devices has no place.
file(GLOB_RECURSE _simulator "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/quillscan-uzsim")
if(_simulator)
    file(REMOVE ${_simulator})
endif()

# Debian ships manual pages compressed (man reads them either way).
file(GLOB_RECURSE _manual_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
foreach(_page IN LISTS _manual_pages)
    execute_process(COMMAND gzip -9nf "${_page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The site agent's unit names quillscan-cli by the path it was installed to,
# which inside cpack is the staging directory's: in the package it is
# /usr/bin/quillscan-cli.
file(GLOB_RECURSE _units "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/lib/systemd/system/quillscan-watch@.service")
foreach(_unit IN LISTS _units)
    file(READ "${_unit}" _text)
    string(REGEX REPLACE "\nExecStart=[^ \n]*/quillscan-cli " "\nExecStart=/usr/bin/quillscan-cli "
                         _text "${_text}")
    file(WRITE "${_unit}" "${_text}")
endforeach()
