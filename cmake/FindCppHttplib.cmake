# Finds cpp-httplib as Debian ships it: the header declares the classes and
# a shared library, built with OpenSSL, zlib and Brotli support, holds their
# code. The class layouts depend on those support macros, so the compile
# definitions are read from the package's cpp-httplib.pc beside the library
# (found with find_library, which a cross build points into its root).
#
# Defines CppHttplib_FOUND and the imported target CppHttplib::CppHttplib.

find_path(CppHttplib_INCLUDE_DIR httplib.h)
find_library(CppHttplib_LIBRARY NAMES cpp-httplib)

set(CppHttplib_DEFINITIONS "")
if(CppHttplib_LIBRARY)
  get_filename_component(_httplib_libdir "${CppHttplib_LIBRARY}" DIRECTORY)
  set(_httplib_pc "${_httplib_libdir}/pkgconfig/cpp-httplib.pc")
  if(EXISTS "${_httplib_pc}")
    file(STRINGS "${_httplib_pc}" _httplib_cflags REGEX "^Cflags:")
    string(REGEX MATCHALL "-D[A-Za-z0-9_]+(=[^ ]*)?" _httplib_defines "${_httplib_cflags}")
    foreach(_define IN LISTS _httplib_defines)
      string(SUBSTRING "${_define}" 2 -1 _define)
      list(APPEND CppHttplib_DEFINITIONS "${_define}")
    endforeach()
  endif()
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(CppHttplib REQUIRED_VARS CppHttplib_LIBRARY CppHttplib_INCLUDE_DIR)

if(CppHttplib_FOUND AND NOT TARGET CppHttplib::CppHttplib)
  add_library(CppHttplib::CppHttplib UNKNOWN IMPORTED)
  set_target_properties(CppHttplib::CppHttplib PROPERTIES
    IMPORTED_LOCATION "${CppHttplib_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${CppHttplib_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS "${CppHttplib_DEFINITIONS}")
endif()
