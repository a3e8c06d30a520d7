# The toolbox delivered as a library other programs build against: the static
# library, every header under include/basekit/ (the paths the tree's own code
# includes), a CMake package exporting basekit::basekit and a pkg-config file.
# Included by the top-level CMakeLists.txt right after the basekit target.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BKIT_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/basekit)

install(TARGETS basekit EXPORT basekitTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/basekit/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/basekit
  FILES_MATCHING PATTERN "*.h")
install(EXPORT basekitTargets NAMESPACE basekit:: DESTINATION ${BKIT_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/basekitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/basekitConfig.cmake
  INSTALL_DESTINATION ${BKIT_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/basekitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/basekitConfig.cmake ${CMAKE_BINARY_DIR}/package/basekitConfigVersion.cmake
  DESTINATION ${BKIT_PACKAGE_DIR})

# The prefix is found from the file's own place, since `cmake --install
# --prefix` picks it after configuration.
file(RELATIVE_PATH BKIT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" BKIT_PC_TO_PREFIX "${BKIT_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/basekit.pc.in ${CMAKE_BINARY_DIR}/package/basekit.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/basekit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
