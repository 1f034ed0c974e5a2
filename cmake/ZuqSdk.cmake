# The storage client as a library for other programs (Linux): the install component zuq_sdk puts
# the public headers, the static libraries, a CMake package and a pkg-config file under the prefix:
#
#   cmake --install build --component zuq_sdk --prefix /opt/zuq
#
# Users then link zuq::zuq (find_package(zuq CONFIG)) or `pkg-config zuq`. The component is left
# out of a plain `cmake --install` and of the tool's packages. Included from src/zuq, where the
# version and the list of public headers are set.
if(WIN32)
  # The Windows build makes the tool only.
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(zuq_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zuq)

# The platform layer is internal, but the static library needs its archive. Installed under a
# name of the library's own, not as a bare libplatform.a beside the system's libraries; its
# headers stay out of the installed tree.
set_target_properties(platform PROPERTIES OUTPUT_NAME zuq_platform)
# Users include <zuq/client.h> from the prefix and compile as C++20, as the public headers need.
target_include_directories(zuq INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(zuq PUBLIC cxx_std_20)

install(TARGETS zuq platform EXPORT zuqTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT zuq_sdk EXCLUDE_FROM_ALL)
install(FILES ${ZUQ_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zuq
  COMPONENT zuq_sdk EXCLUDE_FROM_ALL)
install(EXPORT zuqTargets NAMESPACE zuq:: DESTINATION ${zuq_cmake_dir}
  COMPONENT zuq_sdk EXCLUDE_FROM_ALL)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zuqConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zuqConfig.cmake INSTALL_DESTINATION ${zuq_cmake_dir})
# Before 1.0 a new minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zuqConfigVersion.cmake
  VERSION ${ZUQ_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zuqConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/zuqConfigVersion.cmake
  DESTINATION ${zuq_cmake_dir} COMPONENT zuq_sdk EXCLUDE_FROM_ALL)

# The .pc file finds the prefix from its own place, so the tree may be installed anywhere.
file(RELATIVE_PATH ZUQ_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZUQ_PC_TO_PREFIX "${ZUQ_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zuq.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zuq.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zuq.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT zuq_sdk EXCLUDE_FROM_ALL)
