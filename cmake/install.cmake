# cmake --install: the tool, both libraries, the header, a pkg-config file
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
