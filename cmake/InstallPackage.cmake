# The toolbox delivered as a library other programs build against: the
# library (static or shared, as built), its API headers under include/basekit/
# (the paths the tree's own code includes) with the generated BKitVersion.h, a
# CMake package exporting basekit::basekit and a pkg-config file, all in the
# install component "library"; the updater is the component "updater".
# Included by the top-level CMakeLists.txt right after the basekit target.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BKIT_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/basekit)

install(TARGETS basekit EXPORT basekitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT library)

# Every header but the toolbox's own parts and its tests' seam, listed in
# InternalHeaders.txt: an installed header compiles on its own and includes
# nothing but the standard library, the system's headers and the package's
# declared needs (ICU, xerces-c).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/InternalHeaders.txt BKIT_INTERNAL_HEADERS REGEX "^[^#]")
set(BKIT_HEADER_EXCLUSIONS)
foreach(header ${BKIT_INTERNAL_HEADERS})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/basekit/${header})
    message(FATAL_ERROR "cmake/InternalHeaders.txt names basekit/${header}, which does not exist")
  endif()
  string(REPLACE "." "\\." pattern "${header}")
  list(APPEND BKIT_HEADER_EXCLUSIONS REGEX "/basekit/${pattern}$" EXCLUDE)
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/basekit/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/basekit COMPONENT library
  FILES_MATCHING PATTERN "*.h" ${BKIT_HEADER_EXCLUSIONS})
install(FILES ${CMAKE_BINARY_DIR}/include/basekit/BKitVersion.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/basekit
  COMPONENT library)
install(EXPORT basekitTargets NAMESPACE basekit:: DESTINATION ${BKIT_PACKAGE_DIR} COMPONENT library)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/basekitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/basekitConfig.cmake
  INSTALL_DESTINATION ${BKIT_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/basekitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/basekitConfig.cmake ${CMAKE_BINARY_DIR}/package/basekitConfigVersion.cmake
  DESTINATION ${BKIT_PACKAGE_DIR} COMPONENT library)

# The prefix is found from the file's own place, since `cmake --install
# --prefix` picks it after configuration.
file(RELATIVE_PATH BKIT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" BKIT_PC_TO_PREFIX "${BKIT_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/basekit.pc.in ${CMAKE_BINARY_DIR}/package/basekit.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/basekit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
