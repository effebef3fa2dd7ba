# Builds the package from the tests' build tree into OUTPUT, leaving only the
# .deb just made there, so that the tests never look at an older one.
file(REMOVE_RECURSE "${OUTPUT}")
execute_process(COMMAND "${CPACK}" --config "${CONFIG}" -B "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
