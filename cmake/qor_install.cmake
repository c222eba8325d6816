# The installed package: find_package(qor 0.1) gives qor::<subsystem> for every library that
# called qor_install_library, and qor::qor for the whole core.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

function(qor_install_package)
  get_property(libraries GLOBAL PROPERTY QOR_INSTALLED_LIBRARIES)
  get_property(dependencies GLOBAL PROPERTY QOR_PACKAGE_DEPENDENCIES)
  foreach(library IN LISTS libraries)
    # Every header of the subsystem folder but its tests and its *_internal.hpp headers (which
    # only the folder's sources include): the public headers include their neighbours.
    get_target_property(dir ${library} SOURCE_DIR)
    get_target_property(subsystem ${library} EXPORT_NAME)
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qor/${subsystem}
            FILES_MATCHING PATTERN "*.hpp" PATTERN "test" EXCLUDE PATTERN "*_internal.hpp" EXCLUDE)
  endforeach()
  install(TARGETS ${libraries} qor_core EXPORT qorTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qor)
  install(EXPORT qorTargets NAMESPACE qor:: DESTINATION ${config_dir})

  set(QOR_PACKAGE_DEPENDENCIES "")
  foreach(dependency IN LISTS dependencies)
    string(APPEND QOR_PACKAGE_DEPENDENCIES "find_dependency(${dependency})\n")
  endforeach()
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qorConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/qorConfig.cmake INSTALL_DESTINATION ${config_dir})
  # 0.x: a new minor version may change the interface, so only 0.1.* satisfies a request for 0.1.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/qorConfig.cmake ${PROJECT_BINARY_DIR}/qorConfigVersion.cmake
          DESTINATION ${config_dir})
endfunction()
