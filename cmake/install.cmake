# cmake --install puts the tool, the library with its header, a CMake package,
# a pkg-config file and the man page under the prefix. Nothing here changes
# what is built or how it is tested.
#
# A static and a shared build may be installed into one prefix, one after the
# other: each installs its own library file and its own CMake target
# (tarnel::tarnel_static, tarnel::tarnel_shared), and tarnelConfig.cmake
# loads whichever are there.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(QELVAR_INSTALL_RPATH
       "Give the installed qelvar a RUNPATH to the library folder of its prefix (shared builds)" OFF)

set(tarnel_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tarnel)
get_target_property(tarnel_type tarnel TYPE)
if(tarnel_type STREQUAL "SHARED_LIBRARY")
  set(tarnel_kind shared)
else()
  set(tarnel_kind static)
endif()

set_target_properties(tarnel PROPERTIES EXPORT_NAME tarnel_${tarnel_kind})
install(TARGETS tarnel EXPORT tarnel_${tarnel_kind}_targets
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/codec/tarnel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT tarnel_${tarnel_kind}_targets NAMESPACE tarnel::
        FILE tarnel-${tarnel_kind}-targets.cmake DESTINATION ${tarnel_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarnelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tarnelConfig.cmake
                              INSTALL_DESTINATION ${tarnel_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarnelConfig.cmake ${PROJECT_BINARY_DIR}/tarnelConfigVersion.cmake
        DESTINATION ${tarnel_package_dir})

# tarnel.pc names its prefix as an absolute path, as pkg-config files
# conventionally do, so that pkgconf recognises /usr/include and the system
# library folder and leaves them out of the flags. It is written when
# installing, so `cmake --install --prefix DIR` gets DIR.
foreach(dir INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(tarnel_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(tarnel_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(tarnel_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(tarnel_pc_includedir [[${tarnel_pc_INCLUDEDIR}]])
  set(tarnel_pc_libdir [[${tarnel_pc_LIBDIR}]])
  set(PROJECT_VERSION ${PROJECT_VERSION})
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/tarnel.pc.in]] [[${PROJECT_BINARY_DIR}/tarnel.pc]] @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/tarnel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/qelvar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Distributions strip a RUNPATH from what they package, and an installation
# into /usr or /usr/local needs none; a user who installs a shared build
# elsewhere may ask for one.
install(TARGETS qelvar)
if(QELVAR_INSTALL_RPATH AND tarnel_kind STREQUAL "shared")
  file(RELATIVE_PATH qelvar_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(qelvar PROPERTIES INSTALL_RPATH "$ORIGIN/${qelvar_bin_to_lib}")
endif()
