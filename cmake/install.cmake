# cmake --install: the tool and its man page, both libraries, the header, a pkg-config file
# and a CMake package (find_package(corvane) gives corvane::corvane).
include(CMakePackageConfigHelpers)

install(TARGETS corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS corvane_shared corvane_static EXPORT corvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/corvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(CORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/corvane)
install(EXPORT corvaneTargets NAMESPACE corvane:: DESTINATION ${CORVANE_CMAKE_DIR})
configure_package_config_file(cmake/corvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/corvaneConfig.cmake
  INSTALL_DESTINATION ${CORVANE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/corvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/corvaneConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/corvaneConfigVersion.cmake
  DESTINATION ${CORVANE_CMAKE_DIR})

# pkg-config: paths relative to where the file lies, so that the prefix
# given to cmake --install (or a moved tree) still holds.
file(RELATIVE_PATH CORVANE_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
# Libs.private: what the static library needs besides itself (pkg-config
# --static), the C++ runtime as for corvane::corvane_static and the threads.
set(CORVANE_PC_LIBS_PRIVATE "")
foreach(runtime_lib ${CORVANE_CXX_RUNTIME})
  string(APPEND CORVANE_PC_LIBS_PRIVATE " -l${runtime_lib}")
endforeach()
string(APPEND CORVANE_PC_LIBS_PRIVATE " -lpthread")
string(STRIP "${CORVANE_PC_LIBS_PRIVATE}" CORVANE_PC_LIBS_PRIVATE)
configure_file(cmake/corvane.pc.in ${CMAKE_CURRENT_BINARY_DIR}/corvane.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/corvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The man page, corvane.1, made from `corvane --help` and `--version` by
# help2man when the tool is built, so that it follows the help text.
find_program(CORVANE_HELP2MAN help2man)
if(CORVANE_HELP2MAN)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/corvane.1
    COMMAND ${CORVANE_HELP2MAN} --no-info --section=1
      "--name=multi-frame demosaicking of raw Bayer frame sequences"
      --output=${CMAKE_CURRENT_BINARY_DIR}/corvane.1 $<TARGET_FILE:corvane>
    DEPENDS corvane
    COMMENT "Writing the man page corvane.1"
    VERBATIM)
  add_custom_target(corvane_man ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/corvane.1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/corvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  message(STATUS "Man page: corvane.1 through ${CORVANE_HELP2MAN}")
else()
  message(STATUS "Man page: not made (help2man not found; Debian: help2man)")
endif()
