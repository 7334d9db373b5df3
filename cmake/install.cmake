# cmake --install puts the tool, the library with its header, a CMake package,
# a pkg-config file, the man page, and the license, the documents and the
# examples under the prefix. Nothing here changes what is built or how it is
# tested.
#
# Each rule belongs to one of three components, which
# `cmake --install BUILD --component NAME` installs alone: library (the
# library, its header and package files), tool (qelvar and its man page) and
# doc. A static and a shared build may be installed into one prefix, one
# after the other: each installs its own library file and its own CMake
# target (tarnel::tarnel_static, tarnel::tarnel_shared), and
# tarnelConfig.cmake loads whichever are there. Installing only the second
# build's library component keeps the first build's qelvar, which a static
# build links to need no library at run time.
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
install(TARGETS tarnel EXPORT tarnel_${tarnel_kind}_targets COMPONENT library
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/codec/tarnel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT library)

install(EXPORT tarnel_${tarnel_kind}_targets NAMESPACE tarnel::
        FILE tarnel-${tarnel_kind}-targets.cmake DESTINATION ${tarnel_package_dir}
        COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarnelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tarnelConfig.cmake
                              INSTALL_DESTINATION ${tarnel_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarnelConfig.cmake ${PROJECT_BINARY_DIR}/tarnelConfigVersion.cmake
        DESTINATION ${tarnel_package_dir} COMPONENT library)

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
" COMPONENT library)
install(FILES ${PROJECT_BINARY_DIR}/tarnel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT library)

install(FILES ${PROJECT_SOURCE_DIR}/qelvar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

# Distributions strip a RUNPATH from what they package, and an installation
# into /usr or /usr/local needs none; a user who installs a shared build
# elsewhere may ask for one.
install(TARGETS qelvar COMPONENT tool)
if(QELVAR_INSTALL_RPATH AND tarnel_kind STREQUAL "shared")
  file(RELATIVE_PATH qelvar_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(qelvar PROPERTIES INSTALL_RPATH "$ORIGIN/${qelvar_bin_to_lib}")
endif()

# One folder of documents for the tool and the library alike, named after the
# project as GNUInstallDirs names it (share/doc/qelvar; a packager may set
# CMAKE_INSTALL_DOCDIR). The README, the documents and the examples keep
# their places relative to each other, so that the README's references
# (docs/format.md, examples/, the plot in bench/) hold there too.
#
# The README is written for a checkout: the installed copy opens with a note
# that says which of the files it names are installed and which live in the
# source tree only.
file(READ ${PROJECT_SOURCE_DIR}/README.md qelvar_readme)
file(READ ${CMAKE_CURRENT_LIST_DIR}/installed_readme_note.md qelvar_readme_note)
string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" qelvar_readme_note "${qelvar_readme_note}")
set(qelvar_installed_readme ${PROJECT_BINARY_DIR}/installed/README.md)
if(EXISTS ${qelvar_installed_readme})
  file(READ ${qelvar_installed_readme} qelvar_readme_before)
endif()
if(NOT qelvar_readme_before STREQUAL "${qelvar_readme_note}${qelvar_readme}")
  file(WRITE ${qelvar_installed_readme} "${qelvar_readme_note}${qelvar_readme}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md
                                                               ${CMAKE_CURRENT_LIST_DIR}/installed_readme_note.md)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${qelvar_installed_readme}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        COMPONENT doc FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT doc)
install(FILES ${PROJECT_SOURCE_DIR}/bench/speed_vs_size.svg
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench COMPONENT doc)
