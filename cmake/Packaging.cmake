# The Debian package, built with CPack: scripts/package.sh, or
# `cmake --build <dir> --target package`. It holds whatever the install rules
# install (the programs, their manual pages, the desktop entry and the icons),
# always under /usr, whatever CMAKE_INSTALL_PREFIX says, because the postinst
# grants the capture right to /usr/lib/quillscan/quillscan-capture.

set(QUILLSCAN_PACKAGE_MAINTAINER "Quillscan maintainers <maintainers@quillscan.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(QUILLSCAN_PACKAGE_HOMEPAGE "https://quillscan.example/"
    CACHE STRING "Homepage field of the Debian package")

if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin")
    message(FATAL_ERROR "The Debian package needs CMAKE_INSTALL_BINDIR=bin: the programs in "
                        "/usr/bin find the capture helper in ../lib/quillscan")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillscan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillscan")
set(CPACK_PACKAGE_CONTACT "${QUILLSCAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quillscan_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLSCAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUILLSCAN_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find UZ-family network devices on the local Ethernet segment")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillscan broadcasts one discovery request (a raw Ethernet frame of
EtherType 0x8888), listens for the devices' replies, decrypts them with
the discovery key and lists every device once, keyed by its IP address,
with its MAC address, type, system version and serial number.

The package holds the window program quillscan and the command-line
program quillscan-cli, for scripts and for machines without a display.
Neither holds a right: they capture through quillscan-capture, a small
helper that alone is granted CAP_NET_RAW on installation, gives it up as
soon as its capture is open, and can do nothing but send the discovery
request and pass on the replies. So ordinary users can scan.")

# The library dependencies are read from the binaries; setcap comes from
# libcap2-bin and setfacl from acl, which the postinst calls, and debconf
# asks whether every user may scan.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, acl, debconf (>= 0.5) | debconf-2.0")
# The Wireshark dissector runs in tshark or Wireshark, and decrypts the
# replies with lua-luaossl.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tshark | wireshark, lua-luaossl")
if(TARGET quillscan)
    # The window's Chinese texts need a font that covers them, and Qt's own
    # catalog for the buttons of its boxes in the user's language.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
        "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, qt6-translations-l10n")
endif()

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/config
                                       ${PROJECT_SOURCE_DIR}/packaging/debian/templates
                                       ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Run on the staged files before they are packed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish-staging.cmake)

include(CPack)
