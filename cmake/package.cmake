# Packages through CPack: a .deb of the tools, their manual pages and the
# documentation on Linux, and a .zip of the .exe files with the licence and the
# README from the Windows build. The tools link their runtime, the C library included, statically, so
# the .deb declares no run-time dependencies.
set(CPACK_PACKAGE_NAME tapejoin)
set(CPACK_PACKAGE_VENDOR "the tapejoin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tools for Tandy Color Computer and Dragon cassette images")
set(CPACK_PACKAGE_DESCRIPTION
  "tapejoin appends a Color Computer machine-language BIN program to a .cas\ncassette image, all or nothing and safe under parallel make; tapelist lists,\nchecks and extracts an image; tapewav renders an image as a WAV recording that\na real machine loads.")
if(TARGET tapescan)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\ntapescan decodes a recording of a tape back into an image.")
endif()
if(TARGET tapebasic)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\ntapebasic puts a BASIC program written as text on an image.")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# One package from the components a user of the tools wants; the format library
# for other programs comes from `cmake --install`.
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tools docs)
  # Unpacks into a folder of its own rather than among the files beside it.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME tapejoin-${PROJECT_VERSION}-windows-x86_64)
else()
  set(TAPEJOIN_PACKAGE_MAINTAINER "the tapejoin developers <tapejoin@example.org>"
    CACHE STRING "The Maintainer field of the .deb")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tools manuals docs)
  set(CPACK_DEBIAN_PACKAGE_NAME tapejoin)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAPEJOIN_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
endif()

include(CPack)
