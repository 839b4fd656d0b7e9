# The installable package "aot_boot": layer libraries with their headers, aot-pack and
# aot-player, the hot-update module functions, and the Java jars the player runs with.
#
#   cmake --install build/release --prefix /opt/aot_boot
#   # in a game's CMakeLists.txt, with -DCMAKE_PREFIX_PATH=/opt/aot_boot:
#   find_package(aot_boot CONFIG REQUIRED)
#   aot_add_hotupdate_module(NAME Assembly-CSharp SOURCES SceneController_Logo.cpp
#       LIBS aot_boot::boot OUTPUT_DIR ${CMAKE_BINARY_DIR}/modules KEY ${GAME_KEY})
include(CMakePackageConfigHelpers)

set(AOT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/aot_boot)
install(EXPORT aot_boot_targets NAMESPACE aot_boot:: DESTINATION ${AOT_INSTALL_CMAKEDIR}
        FILE aot_bootTargets.cmake)
cmake_path(GET JAVA_INCLUDE_PATH PARENT_PATH AOT_JAVA_HOME)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/aot_bootConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/aot_bootConfig.cmake
    INSTALL_DESTINATION ${AOT_INSTALL_CMAKEDIR}
    PATH_VARS AOT_INSTALL_JARDIR)
# The layer libraries share statics with the modules built against them, so a module must
# meet the very minor version it was built for.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/aot_bootConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/aot_bootConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/aot_bootConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/AotModule.cmake
              ${CMAKE_CURRENT_LIST_DIR}/AotPack.cmake
        DESTINATION ${AOT_INSTALL_CMAKEDIR})
