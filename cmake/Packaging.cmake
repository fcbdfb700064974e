# Install rules and an exported CMake package, so a host project can
#   find_package(zelk_camera_hal 1 REQUIRED)
#   target_link_libraries(host PRIVATE zelk::camera_hal)
include(CMakePackageConfigHelpers)

# Exported under the same names the build tree uses: zelk::camera_hal, zelk::camera_metadata.
set_target_properties(zelk_camera_hal PROPERTIES EXPORT_NAME camera_hal)
set_target_properties(zelk_camera_metadata PROPERTIES EXPORT_NAME camera_metadata)

install(TARGETS zelk_camera_hal zelk_camera_metadata
  EXPORT zelk_camera_hal_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/platform/include/"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

set(ZELK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zelk_camera_hal)
install(EXPORT zelk_camera_hal_targets NAMESPACE zelk:: DESTINATION ${ZELK_CMAKE_DIR})
configure_package_config_file(cmake/zelk_camera_halConfig.cmake.in
  "${PROJECT_BINARY_DIR}/zelk_camera_halConfig.cmake" INSTALL_DESTINATION ${ZELK_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/zelk_camera_halConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/zelk_camera_halConfig.cmake"
  "${PROJECT_BINARY_DIR}/zelk_camera_halConfigVersion.cmake"
  cmake/AndroidPlatform.cmake
  DESTINATION ${ZELK_CMAKE_DIR})
