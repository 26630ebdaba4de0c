# Finds the OpenCV modules named in COMPONENTS.
#
# Debian ships OpenCV's own CMake package only with the libopencv-dev
# metapackage, which drags in every module. The per-module -dev packages
# (libopencv-core-dev, ...) carry just headers and libraries, so when no
# OpenCVConfig.cmake is around we locate those directly.
#
# Defines OpenCV_FOUND, OpenCV_INCLUDE_DIRS, OpenCV_LIBS and an imported
# target opencv_<module> for every component.

find_package(OpenCV CONFIG QUIET COMPONENTS ${OpenCV_FIND_COMPONENTS})
if(OpenCV_FOUND)
  return()
endif()

find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)

set(OpenCV_LIBS "")
set(_opencv_missing "")
foreach(_module IN LISTS OpenCV_FIND_COMPONENTS)
  find_library(OpenCV_${_module}_LIBRARY NAMES opencv_${_module})
  if(OpenCV_${_module}_LIBRARY AND OpenCV_INCLUDE_DIR)
    set(OpenCV_${_module}_FOUND TRUE)
    if(NOT TARGET opencv_${_module})
      add_library(opencv_${_module} UNKNOWN IMPORTED)
      set_target_properties(opencv_${_module} PROPERTIES
        IMPORTED_LOCATION "${OpenCV_${_module}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIR}")
    endif()
    list(APPEND OpenCV_LIBS opencv_${_module})
  else()
    list(APPEND _opencv_missing ${_module})
  endif()
endforeach()

if(OpenCV_INCLUDE_DIR AND EXISTS "${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp")
  file(STRINGS "${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp" _opencv_version_lines
       REGEX "#define CV_VERSION_(MAJOR|MINOR|REVISION) ")
  foreach(_part MAJOR MINOR REVISION)
    string(REGEX REPLACE ".*#define CV_VERSION_${_part} +([0-9]+).*" "\\1" _v "${_opencv_version_lines}")
    list(APPEND _opencv_version ${_v})
  endforeach()
  list(JOIN _opencv_version "." OpenCV_VERSION)
endif()

set(OpenCV_INCLUDE_DIRS "${OpenCV_INCLUDE_DIR}")
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCV
  REQUIRED_VARS OpenCV_INCLUDE_DIR
  VERSION_VAR OpenCV_VERSION
  HANDLE_COMPONENTS)
mark_as_advanced(OpenCV_INCLUDE_DIR)
