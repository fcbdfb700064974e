# Install rules, an exported CMake package and a pkg-config file, so a host project can
#   find_package(zelk_camera_hal 1 REQUIRED)
#   target_link_libraries(host PRIVATE zelk::camera_hal)
# or build with `pkg-config --cflags --libs zelk_camera_hal`.
#
# Installed tree:
#   lib/libzelk_camera_hal.so*                        the module
#   lib/libzelk_camera_hal_checking.so*               with ZELK_CHECKING: the checking build
#   lib/zelk_camera_hal/libzelk_camera_metadata.so*   the metadata stand-in
#   include/zelk_camera_hal/recorder/...              the module's public headers
#   include/zelk_camera_hal/platform/{camera,system}  the stand-in's platform-named headers
#   lib/cmake/zelk_camera_hal/, lib/pkgconfig/zelk_camera_hal.pc
#   share/doc/zelk_camera_hal/integration.md          the integration guide
include(CMakePackageConfigHelpers)

# Exported under the same names the build tree uses: zelk::camera_hal, zelk::camera_metadata.
set_target_properties(zelk_camera_hal PROPERTIES EXPORT_NAME camera_hal)
set_target_properties(zelk_camera_metadata PROPERTIES EXPORT_NAME camera_metadata)

# The installed module finds the stand-in in its own folder, wherever the prefix is.
set_property(TARGET zelk_camera_hal APPEND PROPERTY INSTALL_RPATH "$ORIGIN/zelk_camera_hal")

install(TARGETS zelk_camera_hal
  EXPORT zelk_camera_hal_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The checking build is not for linking: a host loads it in place of the module (README,
# docs/integration.md), so it is installed beside the module under its own name, outside the
# CMake package.
if(TARGET zelk_camera_hal_checking)
  set_property(TARGET zelk_camera_hal_checking APPEND PROPERTY INSTALL_RPATH "$ORIGIN/zelk_camera_hal")
  install(TARGETS zelk_camera_hal_checking LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS zelk_camera_metadata
  EXPORT zelk_camera_hal_targets
  LIBRARY DESTINATION ${ZELK_INSTALL_PLATFORM_LIBDIR}
  ARCHIVE DESTINATION ${ZELK_INSTALL_PLATFORM_LIBDIR})
# The counters header serves the project's tests and benchmarks only.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/platform/include/"
  DESTINATION ${ZELK_INSTALL_PLATFORM_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "CameraMetadataStats.h" EXCLUDE)

# The guide that the headers and the checking build's lines name, at the path the lines give.
install(FILES "${PROJECT_SOURCE_DIR}/docs/integration.md"
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zelk_camera_hal)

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

# pkg-config: paths relative to the file itself, so the tree works under any --prefix given at
# install time. Debian's Android libraries have no pkg-config file of their own, so their flags
# are spelled out; their folder is off the loader path, hence the rpath.
set(ZELK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZELK_PC_PREFIX_FROM_PCFILEDIR "/prefix/${ZELK_PKGCONFIG_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" ZELK_PC_PREFIX_FROM_PCFILEDIR "${ZELK_PC_PREFIX_FROM_PCFILEDIR}")
get_filename_component(ZELK_ANDROID_LIBRARY_DIR "${ANDROID_UTILS_LIBRARY}" DIRECTORY)
configure_file(cmake/zelk_camera_hal.pc.in "${PROJECT_BINARY_DIR}/zelk_camera_hal.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zelk_camera_hal.pc" DESTINATION ${ZELK_PKGCONFIG_DIR})
