# Debian packages the Android platform libraries without pkg-config files or CMake
# packages, so wrap them as imported targets. The headers are included as SYSTEM so that
# their own warnings do not trip our -Werror.
include_guard(GLOBAL)

find_path(ANDROID_PLATFORM_INCLUDE_DIR NAMES utils/RefBase.h PATH_SUFFIXES android REQUIRED)
find_library(ANDROID_LOG_LIBRARY NAMES log PATH_SUFFIXES android REQUIRED)
find_library(ANDROID_UTILS_LIBRARY NAMES utils PATH_SUFFIXES android REQUIRED)

if(NOT TARGET android::log)
  add_library(android::log SHARED IMPORTED GLOBAL)
  set_target_properties(android::log PROPERTIES
    IMPORTED_LOCATION "${ANDROID_LOG_LIBRARY}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${ANDROID_PLATFORM_INCLUDE_DIR}"
    INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_PLATFORM_INCLUDE_DIR}")
endif()

if(NOT TARGET android::utils)
  add_library(android::utils SHARED IMPORTED GLOBAL)
  # Vector.h's inline accessors call __android_log_assert, so utils users need liblog.
  set_target_properties(android::utils PROPERTIES
    IMPORTED_LOCATION "${ANDROID_UTILS_LIBRARY}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${ANDROID_PLATFORM_INCLUDE_DIR}"
    INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_PLATFORM_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES android::log)
endif()
