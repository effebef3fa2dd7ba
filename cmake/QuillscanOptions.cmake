# Build options shared by every target of the project: warnings, and the
# sanitizers chosen with QUILLSCAN_SANITIZE. Link `quillscan::options` to get them.
add_library(quillscan_options INTERFACE)
add_library(quillscan::options ALIAS quillscan_options)
target_compile_options(quillscan_options INTERFACE -Wall -Wextra -Wpedantic)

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
