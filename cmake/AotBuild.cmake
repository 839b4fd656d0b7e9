# Project-wide build helpers: warnings, sanitizers, layer libraries with export lists, tests.

add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
# GCC 12 at -O2 and above reports std::string appends inside the standard library as
# overlapping or overflowing copies (GCC bug 105329 and kin); those reports are not ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>
                        $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow>
                        $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds>)
endif()
if(AOT_WERROR)
    add_compile_options(-Werror)
endif()
if(AOT_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(AOT_TSAN)
    add_compile_options(-fsanitize=thread)
    add_link_options(-fsanitize=thread)
endif()
# Stack capture reads file and line from DWARF, so every build carries it, uncompressed: the
# symboliser maps debug sections, and skips the lines of any it would have to inflate whole.
add_compile_options(-g -gz=none -fno-omit-frame-pointer)
add_link_options(-Wl,--compress-debug-sections=none)

# aot_check_subdirectories(): call after a folder's add_subdirectory list. A subfolder with a
# CMakeLists.txt that the list does not name stops the configure, so that a new folder is never
# left out of the build without a word; the build configures again when one appears.
function(aot_check_subdirectories)
    get_property(added DIRECTORY PROPERTY SUBDIRECTORIES)
    file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(list_file ${lists})
        cmake_path(GET list_file PARENT_PATH child)
        if(NOT child IN_LIST added)
            cmake_path(RELATIVE_PATH child BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
            cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${PROJECT_SOURCE_DIR}
                       OUTPUT_VARIABLE parent)
            message(FATAL_ERROR "aot_boot: ${child} has a CMakeLists.txt that "
                    "${parent}/CMakeLists.txt does not add; name it there with add_subdirectory")
        endif()
    endforeach()
endfunction()

# aot_check_links(): call once, at the end of the project's top folder. A link item named as
# this project's libraries are ("aot_...") that is no target stops the configure, naming both:
# CMake would hand it to the linker as -laot_..., and the build would fail far from the cause.
function(aot_check_links)
    set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
    set(missing "")
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${subdirs})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target ${targets})
            get_target_property(libs ${target} LINK_LIBRARIES)
            get_target_property(interface_libs ${target} INTERFACE_LINK_LIBRARIES)
            foreach(lib ${libs} ${interface_libs})
                if(lib MATCHES "^aot_[A-Za-z0-9_]+$" AND NOT TARGET ${lib})
                    string(APPEND missing "\n  ${target} links ${lib}")
                endif()
            endforeach()
        endforeach()
    endwhile()
    if(missing)
        message(FATAL_ERROR "aot_boot: link items that no folder of the build defines:${missing}")
    endif()
endfunction()

# aot_add_layer_library(NAME NAMESPACES ns... SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]
#                       [EXTERN_C sym...] [EXTRA_PATTERNS glob...] [PUBLIC_HEADERS dir]
#                       [PRIVATE_INCLUDE dir])
# A shared library of one layer. Its export list is generated from NAMESPACES: every symbol of
# those C++ namespaces (functions, statics, vtables, type info) is exported, except those of
# their "detail" namespaces, which only the library's own sources use; so a hot-update module
# linking against it shares the one copy of each static member. EXTRA_PATTERNS are further C++
# globs for the list. PUBLIC_HEADERS is the folder of the headers a game, a module or a higher
# layer may include (rooted there: "engine/Engine.h"); the library installs with exactly those
# into the aot_boot package, as aot_boot::<NAME without "aot_">. PRIVATE_INCLUDE is the root of
# the library's own private headers, beside its sources.
function(aot_add_layer_library name)
    cmake_parse_arguments(ARG "" "PUBLIC_HEADERS;PRIVATE_INCLUDE"
                          "NAMESPACES;SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;EXTERN_C;EXTRA_PATTERNS" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    set(patterns "")
    foreach(ns ${ARG_NAMESPACES})
        # Unquoted entries are globs; "?" stands for the blanks of the special symbols' names.
        foreach(prefix "" "vtable?for?" "typeinfo?for?" "typeinfo?name?for?" "VTT?for?"
                "guard?variable?for?" "construction?vtable?for?" "non-virtual?thunk?to?"
                "virtual?thunk?to?")
            # Every name of the namespace but those under "detail": a version script takes no
            # exceptions to a glob, so the globs spell out each way a name can differ from it
            # (no name of a layer begins with "detail" but that namespace; ":" cannot stand in
            # a glob's brackets).
            foreach(rest "[!d]" "d[!e]" "de[!t]" "det[!a]" "deta[!i]" "detai[!l]")
                string(APPEND patterns "      ${prefix}${ns}::${rest}*;\n")
            endforeach()
        endforeach()
    endforeach()
    foreach(pattern ${ARG_EXTRA_PATTERNS})
        string(APPEND patterns "      ${pattern};\n")
    endforeach()
    set(cnames "")
    foreach(sym ${ARG_EXTERN_C})
        string(APPEND cnames "    ${sym};\n")
    endforeach()
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
    # Written only when it changes: the map is a link dependency, so a rewrite relinks.
    file(CONFIGURE OUTPUT ${map}
         CONTENT "{\n  global:\n${cnames}    extern \"C++\" {\n${patterns}    };\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
    # Clang links its sanitizer and fuzzer runtimes into the executable only, so a fuzz build's
    # libraries leave those symbols for the program to supply.
    if(NOT AOT_BUILD_FUZZ)
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    if(ARG_PRIVATE_INCLUDE)
        target_include_directories(${name} PRIVATE ${ARG_PRIVATE_INCLUDE})
    endif()
    if(ARG_PUBLIC_HEADERS)
        target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${ARG_PUBLIC_HEADERS}>
                                                  $<INSTALL_INTERFACE:${AOT_INSTALL_INCLUDEDIR}>)
        install(DIRECTORY ${ARG_PUBLIC_HEADERS}/ DESTINATION ${AOT_INSTALL_INCLUDEDIR}
                FILES_MATCHING PATTERN "*.h")
        aot_install_target(${name})
    endif()
endfunction()

# aot_install_target(TARGET): installs a library or tool of the project into the aot_boot
# package as aot_boot::<TARGET without "aot_">, and gives the build the same name, so a project
# that adds this one as a subdirectory uses the names an installed package has.
function(aot_install_target target)
    string(REGEX REPLACE "^aot_" "" export_name ${target})
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        add_executable(aot_boot::${export_name} ALIAS ${target})
    else()
        add_library(aot_boot::${export_name} ALIAS ${target})
    endif()
    install(TARGETS ${target} EXPORT aot_boot_targets
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# A cross build runs its programs through CMAKE_CROSSCOMPILING_EMULATOR: CTest starts each test
# through it, and AOT_EMULATOR_TEST_ENV hands it (AOT_EMULATOR, its words blank separated) to
# every test, for the programs the test starts in turn (tests/support/testing/Emulator.h,
# walkthrough.sh), with the factor their time limits grow by under it.
set(AOT_EMULATOR_TIME_SCALE 10 CACHE STRING
    "How many times longer a test lets a child program run under the emulator")
set(AOT_EMULATOR_TEST_ENV "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator_words)
    set(AOT_EMULATOR_TEST_ENV "AOT_EMULATOR=${emulator_words}"
                              "AOT_EMULATOR_TIME_SCALE=${AOT_EMULATOR_TIME_SCALE}")
endif()

# aot_add_test(NAME SOURCES ... LIBS ... [ENV K=V ...] [LABELS ...])
# One GoogleTest program, one CTest entry.
function(aot_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS;DEPENDS" ${ARGN})
    find_package(GTest REQUIRED)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    # Helpers every test may use ("testing/HeldWorkers.h"), and the libraries' private headers,
    # which tests reach through their test peers.
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
                                               ${PROJECT_SOURCE_DIR}/platform)
    if(ARG_DEPENDS)
        add_dependencies(${name} ${ARG_DEPENDS})
    endif()
    if(AOT_EMULATOR_TEST_ENV)
        # A script that runs the test through the emulator under the script's own name: a death
        # test of the "threadsafe" style re-executes its argv[0], which must then be the script
        # (the kernel runs it), not the test, which the kernel cannot run.
        set(launcher ${CMAKE_CURRENT_BINARY_DIR}/${name}.under-emulator)
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" emulator)
        file(GENERATE OUTPUT ${launcher}
             CONTENT "#!/bin/sh\nexec \"${emulator}\" -0 \"$0\" \"$<TARGET_FILE:${name}>\" \"$@\"\n"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
        add_test(NAME ${name} COMMAND ${launcher})
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set(env "AOT_FIXTURES=${AOT_FIXTURES_DIR}" "AOT_BIN=${CMAKE_BINARY_DIR}/bin"
            ${AOT_EMULATOR_TEST_ENV} ${ARG_ENV})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# aot_add_bench(NAME SOURCES ... LIBS ...): one Google Benchmark program, bin/bench_<NAME>.
function(aot_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(bench_${name} ${ARG_SOURCES})
    target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform)
    target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
    if(ARG_DEPENDS)
        add_dependencies(bench_${name} ${ARG_DEPENDS})
    endif()
endfunction()

# aot_add_fuzz(NAME SOURCES ... LIBS ...): one libFuzzer target, bin/fuzz_<NAME>.
function(aot_add_fuzz name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

if(AOT_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "fuzz targets need clang (use the fuzz preset)")
    endif()
    # Undefined behaviour is a finding, not a line in the log.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
