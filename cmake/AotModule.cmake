# Hot-update modules and metadata images, built with the project's own aot-pack. Works inside
# this project, in a project that adds it as a subdirectory, and from the installed package.
#
#   aot_add_hotupdate_module(NAME Assembly-CSharp [TARGET tgt] SOURCES ... [LIBS ...]
#                            OUTPUT_DIR dir KEY private.key)
#     builds the module as a shared library exporting only its manifest entry point, splits
#     its debug information into <dir>/<NAME>.pdb, and signs the stripped library into
#     <dir>/<NAME>.dll with KEY, a private key from `aot-pack keygen`, the signature binding
#     that symbol file to it. The module's type description rides in the image's
#     .aot_description section (`aot-pack describe`), so `aot-pack check` reads it without
#     running the module. The unsigned build stays at $<TARGET_FILE:tgt>. TARGET defaults
#     to hotupdate_<NAME>.
#
#   aot_add_metadata_images(TARGET name OUTPUT_DIR dir LIBRARIES aot_boot::core ...)
#     writes <dir>/<library>.dll.bytes, the metadata image of each library, named as the
#     library's file is (aot_boot::core and aot_core both write aot_core.dll.bytes).
#
#   aot_split_module_files(TARGET tgt NAME name OUTPUT_DIR dir)
#     writes <dir>/<name>.so (the library, its debug sections stripped) and <dir>/<name>.pdb
#     (those sections, uncompressed), as a module's image and symbol file are made, for code
#     that loads a library from bytes without the runtime; target <tgt>_files builds them.
#
# Only this project's own modules (its tests and sample) may leave KEY out: they are signed
# with a development key pair made once per build tree, ${PROJECT_BINARY_DIR}/keys/dev.key and
# dev.pub (AOT_DEV_KEY, AOT_DEV_PUBLIC_KEY), never part of the sources. A game signs with its
# own key, which ships nowhere; its players trust the public half.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/AotPack.cmake)  # aot_tool_command

# A fuzz build has no tools, so no aot-pack to make the key pair with.
if(PROJECT_NAME STREQUAL "aot_boot" AND NOT AOT_BUILD_FUZZ)
    set(AOT_OWN_SOURCE_DIR ${PROJECT_SOURCE_DIR})
    set(AOT_KEYS_DIR ${PROJECT_BINARY_DIR}/keys)
    set(AOT_DEV_KEY ${AOT_KEYS_DIR}/dev.key)
    set(AOT_DEV_PUBLIC_KEY ${AOT_KEYS_DIR}/dev.pub)
    # Depending on the files only (not on aot-pack itself) keeps the pair across rebuilds.
    aot_tool_command(aot_pack aot_boot::aot-pack)
    add_custom_command(OUTPUT ${AOT_DEV_KEY} ${AOT_DEV_PUBLIC_KEY}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${AOT_KEYS_DIR}
        COMMAND ${aot_pack} keygen --force ${AOT_DEV_KEY} ${AOT_DEV_PUBLIC_KEY}
        COMMENT "Generating the development signing key pair")
    add_custom_target(aot_dev_keys DEPENDS ${AOT_DEV_KEY} ${AOT_DEV_PUBLIC_KEY})
endif()

function(aot_add_hotupdate_module)
    cmake_parse_arguments(ARG "" "NAME;TARGET;OUTPUT_DIR;KEY" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_NAME OR NOT ARG_OUTPUT_DIR OR NOT ARG_SOURCES)
        message(FATAL_ERROR "aot_add_hotupdate_module needs NAME, SOURCES and OUTPUT_DIR")
    endif()
    if(NOT ARG_TARGET)
        string(MAKE_C_IDENTIFIER "hotupdate_${ARG_NAME}" ARG_TARGET)
    endif()
    set(dev_key OFF)
    if(NOT ARG_KEY)
        set(own_module OFF)
        if(AOT_DEV_KEY)
            cmake_path(IS_PREFIX AOT_OWN_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR} own_module)
        endif()
        if(NOT own_module)
            message(FATAL_ERROR "aot_add_hotupdate_module(${ARG_NAME}) needs KEY: the game's "
                    "private key, made once with `aot-pack keygen game.key game.pub`")
        endif()
        set(ARG_KEY ${AOT_DEV_KEY})
        set(dev_key ON)
    endif()
    # The key may be another command's output, so it need not exist yet.
    cmake_path(ABSOLUTE_PATH ARG_KEY NORMALIZE)
    set(tgt ${ARG_TARGET})
    add_library(${tgt} SHARED ${ARG_SOURCES})
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${tgt}.exports.map)
    # Written only when it changes: the map is a link dependency, so a rewrite relinks.
    file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    aot_module_manifest;\n  local: *;\n};\n")
    set_target_properties(${tgt} PROPERTIES
        PREFIX "" OUTPUT_NAME ${ARG_NAME} SUFFIX ".so"
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${tgt}
        LINK_DEPENDS ${map})
    target_link_options(${tgt} PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined)
    target_link_libraries(${tgt} PRIVATE aot_boot::engine aot_boot::runtime aot_boot::core
                                         ${ARG_LIBS})

    set(dll ${ARG_OUTPUT_DIR}/${ARG_NAME}.dll)
    set(pdb ${ARG_OUTPUT_DIR}/${ARG_NAME}.pdb)
    set(stripped ${CMAKE_CURRENT_BINARY_DIR}/${tgt}/${ARG_NAME}.stripped.so)
    aot_tool_command(aot_pack aot_boot::aot-pack)
    # The module's types, stored beside its code for `aot-pack check` (not loaded at run time).
    set(types ${CMAKE_CURRENT_BINARY_DIR}/${tgt}/${ARG_NAME}.types)
    add_custom_command(OUTPUT ${dll} ${pdb}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIR}
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug --decompress-debug-sections
                $<TARGET_FILE:${tgt}> ${pdb}
        COMMAND ${CMAKE_STRIP} --strip-debug -o ${stripped} $<TARGET_FILE:${tgt}>
        COMMAND ${aot_pack} describe $<TARGET_FILE:${tgt}> ${types}
        COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${pdb}
                --add-section .aot_description=${types}
                --set-section-flags .aot_description=readonly ${stripped}
        COMMAND ${aot_pack} sign --key ${ARG_KEY} --symbols ${pdb} ${stripped} ${dll}
        DEPENDS ${tgt} aot_boot::aot-pack $<TARGET_FILE:aot_boot::aot-pack> ${ARG_KEY}
        COMMENT "Splitting and signing hot-update module ${ARG_NAME}"
        VERBATIM)
    add_custom_target(${tgt}_signed ALL DEPENDS ${dll} ${pdb})
    if(dev_key)
        add_dependencies(${tgt}_signed aot_dev_keys)
    endif()
endfunction()

function(aot_add_metadata_images)
    cmake_parse_arguments(ARG "" "TARGET;OUTPUT_DIR" "LIBRARIES" ${ARGN})
    # The file dependencies are spelt out: a target name alone makes none for an imported
    # (installed) library or tool.
    if(NOT ARG_TARGET OR NOT ARG_OUTPUT_DIR OR NOT ARG_LIBRARIES)
        message(FATAL_ERROR "aot_add_metadata_images needs TARGET, OUTPUT_DIR and LIBRARIES")
    endif()
    set(outputs "")
    aot_tool_command(aot_pack aot_boot::aot-pack)
    foreach(lib ${ARG_LIBRARIES})
        # The file's own name, so an image is named alike in the build tree and installed.
        string(REGEX REPLACE "^aot_boot::" "aot_" module ${lib})
        set(out ${ARG_OUTPUT_DIR}/${module}.dll.bytes)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIR}
            COMMAND ${aot_pack} metadata --name ${module} $<TARGET_FILE:${lib}> ${out}
            DEPENDS ${lib} $<TARGET_FILE:${lib}>
                    aot_boot::aot-pack $<TARGET_FILE:aot_boot::aot-pack>
            COMMENT "Metadata image of ${module}"
            VERBATIM)
        list(APPEND outputs ${out})
    endforeach()
    add_custom_target(${ARG_TARGET} ALL DEPENDS ${outputs})
endfunction()

function(aot_split_module_files)
    cmake_parse_arguments(ARG "" "TARGET;NAME;OUTPUT_DIR" "" ${ARGN})
    set(so ${ARG_OUTPUT_DIR}/${ARG_NAME}.so)
    set(pdb ${ARG_OUTPUT_DIR}/${ARG_NAME}.pdb)
    add_custom_command(OUTPUT ${so} ${pdb}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIR}
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug --decompress-debug-sections
                $<TARGET_FILE:${ARG_TARGET}> ${pdb}
        COMMAND ${CMAKE_STRIP} --strip-debug -o ${so} $<TARGET_FILE:${ARG_TARGET}>
        DEPENDS ${ARG_TARGET}
        COMMENT "Splitting the debug information of ${ARG_NAME}"
        VERBATIM)
    add_custom_target(${ARG_TARGET}_files DEPENDS ${so} ${pdb})
endfunction()
