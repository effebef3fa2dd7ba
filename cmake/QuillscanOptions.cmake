# Build options shared by every target of the project: warnings, and the
# sanitizers chosen with QUILLSCAN_SANITIZE. Link `quillscan::options` to get them.
add_library(quillscan_options INTERFACE)
add_library(quillscan::options ALIAS quillscan_options)
target_compile_options(quillscan_options INTERFACE -Wall -Wextra -Wpedantic)
# The one place the version is given to the code.
target_compile_definitions(quillscan_options INTERFACE QUILLSCAN_VERSION="${PROJECT_VERSION}")

# Warnings are errors where the project is checked (scripts/test.sh, CI);
# users' own builds, with compilers the project has not met, leave it off.
option(QUILLSCAN_WERROR "Treat compiler warnings as errors" OFF)
if(QUILLSCAN_WERROR)
    target_compile_options(quillscan_options INTERFACE -Werror)
endif()

if(QUILLSCAN_SANITIZE)
    set(_sanitize_flags -fsanitize=${QUILLSCAN_SANITIZE} -fno-omit-frame-pointer -g)
    if(QUILLSCAN_SANITIZE MATCHES "undefined")
        # A report fails the run instead of scrolling past.
        list(APPEND _sanitize_flags -fno-sanitize-recover=all)
    endif()
    target_compile_options(quillscan_options INTERFACE ${_sanitize_flags})
    target_link_options(quillscan_options INTERFACE -fsanitize=${QUILLSCAN_SANITIZE})
endif()

if(QUILLSCAN_FUZZ)
    # Engine code is instrumented for coverage; only the fuzz targets link
    # libFuzzer's main.
    target_compile_options(quillscan_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
