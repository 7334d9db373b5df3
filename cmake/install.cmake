# cmake --install puts the tool, the library with its header, a CMake package,
# a pkg-config file and the man page under the prefix. Nothing here changes
# what is built or how it is tested.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(tarnel_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tarnel)

install(TARGETS tarnel EXPORT tarnelTargets INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/codec/tarnel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT tarnelTargets NAMESPACE tarnel:: DESTINATION ${tarnel_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarnelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tarnelConfig.cmake
                              INSTALL_DESTINATION ${tarnel_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarnelConfig.cmake ${PROJECT_BINARY_DIR}/tarnelConfigVersion.cmake
        DESTINATION ${tarnel_package_dir})

# The .pc file finds the prefix from its own place, so the installed tree may
# be moved or installed with --prefix.
set(tarnel_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH qelvar_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" qelvar_pc_to_prefix "${qelvar_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnel.pc.in ${PROJECT_BINARY_DIR}/tarnel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarnel.pc DESTINATION ${tarnel_pc_dir})

install(FILES ${PROJECT_SOURCE_DIR}/qelvar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS qelvar)
# The installed tool finds a shared libtarnel in the tree it lies in.
get_target_property(tarnel_type tarnel TYPE)
if(tarnel_type STREQUAL "SHARED_LIBRARY")
  file(RELATIVE_PATH qelvar_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(qelvar PROPERTIES INSTALL_RPATH "$ORIGIN/${qelvar_bin_to_lib}")
endif()
