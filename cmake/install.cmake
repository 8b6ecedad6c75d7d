# What `cmake --install` puts where: the tools in bin/, a manual page per tool,
# README and LICENSE as documentation, and the format library with its headers
# and a CMake package configuration so that other projects can link it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# tapescan and tapebasic join the list once their targets exist.
set(TAPEJOIN_TOOLS tapejoin tapelist tapewav)
foreach(tool IN ITEMS tapescan tapebasic)
  if(TARGET ${tool})
    list(APPEND TAPEJOIN_TOOLS ${tool})
  endif()
endforeach()

# On Windows the tools ship as one flat folder (the .zip), the way programs
# without an installer are usually unpacked there.
if(WIN32)
  set(TAPEJOIN_INSTALL_BINDIR .)
  set(TAPEJOIN_INSTALL_DOCDIR .)
else()
  set(TAPEJOIN_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(TAPEJOIN_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/tapejoin)
endif()

install(TARGETS ${TAPEJOIN_TOOLS}
  RUNTIME DESTINATION ${TAPEJOIN_INSTALL_BINDIR} COMPONENT tools)

if(NOT WIN32)
  foreach(tool IN LISTS TAPEJOIN_TOOLS)
    install(FILES ${PROJECT_SOURCE_DIR}/man/${tool}.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manuals)
  endforeach()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${TAPEJOIN_INSTALL_DOCDIR} COMPONENT docs)

# The libraries for other programs: tapejoin::format (the cassette format),
# tapejoin::audio (the tape signal and WAV files) above it, and beneath both the
# system layer they write and read files through. Every header of the three
# folders goes under include/tapejoin/, new ones included.
set_target_properties(tapejoin_format PROPERTIES EXPORT_NAME format)
set_target_properties(tapejoin_audio PROPERTIES EXPORT_NAME audio)
# Their headers use C++20 (std::span), so a program that links them needs C++20 too.
target_compile_features(tapejoin_format PUBLIC cxx_std_20)
set_target_properties(tapejoin_system PROPERTIES EXPORT_NAME system)
# The system layer's headers go too: the format's headers name its types
# (a file's identity, the line buffer).
file(GLOB TAPEJOIN_LIBRARY_HEADERS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/system/*.h ${PROJECT_SOURCE_DIR}/src/format/*.h ${PROJECT_SOURCE_DIR}/src/audio/*.h)
install(FILES ${TAPEJOIN_LIBRARY_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tapejoin COMPONENT development)
install(TARGETS tapejoin_audio tapejoin_format tapejoin_system EXPORT tapejoinTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(TAPEJOIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tapejoin)
install(EXPORT tapejoinTargets NAMESPACE tapejoin:: FILE tapejoinTargets.cmake
  DESTINATION ${TAPEJOIN_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tapejoinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tapejoinConfig.cmake INSTALL_DESTINATION ${TAPEJOIN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tapejoinConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tapejoinConfig.cmake ${PROJECT_BINARY_DIR}/tapejoinConfigVersion.cmake
  DESTINATION ${TAPEJOIN_CMAKE_DIR} COMPONENT development)
