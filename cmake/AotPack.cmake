# Build-time packing with the project's own aot-pack (or the installed one, after
# find_package(aot_boot)): fixture bundles and APKs.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/AotPack.cmake)
#   aot_pack_bundle(my_bundle ${AOT_FIXTURES_DIR}/dev/assets/AssetbundlesCache/scenes_core
#                   scenes_core ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/scenes_core)
#   aot_pack_apk(my_apk ${AOT_FIXTURES_DIR}/dev.apk ${AOT_FIXTURES_DIR}/dev/assets
#                BUILTIN ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/builtin
#                FILES ${AOT_FIXTURES_DIR}/dev/assets/AssetbundlesCache/scenes_core
#                TARGETS my_bundle)
#   list(APPEND my_test_depends my_bundle my_apk)
#
#   aot_copy_device_content(my_device ${AOT_FIXTURES_DIR}/dev.stamp ${AOT_FIXTURES_DIR}/dev
#                           ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/streaming
#                           ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/builtin)
#
# Each packing call makes a custom target TARGET that (re)builds OUT when aot-pack or a file under the
# source folders changes. FILES are extra file dependencies (outputs of other packing calls in
# the same folder); TARGETS are targets to build first (packing calls in other folders).
include_guard(GLOBAL)

# aot_tool_command(OUT TOOL): the command line that runs TOOL (a target of this project or of
# the installed package) at build time. A cross build runs it through the emulator: CMake
# prefixes a bare target name with CMAKE_CROSSCOMPILING_EMULATOR for the project's own
# targets only, not for imported ones nor for $<TARGET_FILE:...>, so every build step that
# runs a tool spells its command through here.
function(aot_tool_command out tool)
    set(command "")
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        set(command ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    list(APPEND command $<TARGET_FILE:${tool}>)
    set(${out} ${command} PARENT_SCOPE)
endfunction()

# Source folders only: a folder the build fills (a package folder) would differ from what the
# configure step saw after the first build, and its files are FILES dependencies anyway. The
# packer takes a source folder whole, so its files, found here, are exactly the step's inputs.
function(_aot_pack_sources out)
    set(files "")
    foreach(dir ${ARGN})
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${dir} NORMALIZE built)
        if(built)
            continue()
        endif()
        if(NOT IS_DIRECTORY ${dir})
            message(FATAL_ERROR "aot_pack: no folder ${dir} to pack")
        endif()
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*)
        list(APPEND files ${found})
    endforeach()
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# The target that builds `out`, after `targets`.
function(_aot_pack_target target out targets)
    add_custom_target(${target} DEPENDS ${out})
    if(targets)
        add_dependencies(${target} ${targets})
    endif()
endfunction()

# aot_pack_bundle(TARGET OUT NAME FROM [COMPRESS] [UNCHECKED] [FILES ...] [TARGETS ...])
# UNCHECKED packs assets the engine would refuse (test data of broken assets).
function(aot_pack_bundle target out name from)
    cmake_parse_arguments(ARG "COMPRESS;UNCHECKED" "" "FILES;TARGETS" ${ARGN})
    _aot_pack_sources(sources ${from})
    set(flags "")
    if(ARG_COMPRESS)
        set(flags --compress)
    endif()
    if(ARG_UNCHECKED)
        list(APPEND flags --unchecked)
    endif()
    get_filename_component(folder ${out} DIRECTORY)
    aot_tool_command(aot_pack aot_boot::aot-pack)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${aot_pack} bundle ${out} --name ${name} ${flags} --from ${from}
        DEPENDS aot_boot::aot-pack $<TARGET_FILE:aot_boot::aot-pack> ${sources} ${ARG_FILES}
        COMMENT "aot-pack bundle ${name}"
        VERBATIM)
    _aot_pack_target(${target} ${out} "${ARG_TARGETS}")
endfunction()

# aot_pack_apk(TARGET OUT ASSETS [BUILTIN DIR] [FILES ...] [TARGETS ...])
function(aot_pack_apk target out assets)
    cmake_parse_arguments(ARG "" "BUILTIN" "FILES;TARGETS" ${ARGN})
    _aot_pack_sources(sources ${assets} ${ARG_BUILTIN})
    set(builtin "")
    if(ARG_BUILTIN)
        set(builtin --builtin ${ARG_BUILTIN})
    endif()
    get_filename_component(folder ${out} DIRECTORY)
    aot_tool_command(aot_pack aot_boot::aot-pack)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder} ${assets}
        COMMAND ${aot_pack} apk ${out} --assets ${assets} ${builtin}
        DEPENDS aot_boot::aot-pack $<TARGET_FILE:aot_boot::aot-pack> ${sources} ${ARG_FILES}
        COMMENT "aot-pack apk ${out}"
        VERBATIM)
    _aot_pack_target(${target} ${out} "${ARG_TARGETS}")
endfunction()

# aot_copy_device_content(TARGET STAMP DEVICE STREAMING BUILTIN)
# Copies the plain files of a package folder: STREAMING into DEVICE/assets and BUILTIN into
# DEVICE/builtin, again whenever a file under either changes. STAMP marks the copy done; give
# it as a FILES dependency to packing calls that read the folder.
function(aot_copy_device_content target stamp device streaming builtin)
    _aot_pack_sources(sources ${streaming} ${builtin})
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${streaming} ${device}/assets
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${builtin} ${device}/builtin
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${sources}
        COMMENT "package folder ${device}"
        VERBATIM)
    add_custom_target(${target} DEPENDS ${stamp})
endfunction()
