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

# Adds every direct subfolder of DIR that has a CMakeLists.txt, in name order.
function(aot_add_children dir)
    file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# aot_add_layer_library(NAME NAMESPACES ns... SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A shared library of one layer. Its export list is generated from NAMESPACES: every symbol of
# those C++ namespaces (functions, statics, vtables, type info) is exported, nothing else, so a
# hot-update module linking against it shares the one copy of each static member.
function(aot_add_layer_library name)
    cmake_parse_arguments(ARG "" "" "NAMESPACES;SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;EXTERN_C" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    set(patterns "")
    foreach(ns ${ARG_NAMESPACES})
        # Unquoted entries are globs; "?" stands for the blanks of the special symbols' names.
        foreach(prefix "" "vtable?for?" "typeinfo?for?" "typeinfo?name?for?" "VTT?for?"
                "guard?variable?for?" "construction?vtable?for?" "non-virtual?thunk?to?"
                "virtual?thunk?to?")
            string(APPEND patterns "      ${prefix}${ns}::*;\n")
        endforeach()
    endforeach()
    set(cnames "")
    foreach(sym ${ARG_EXTERN_C})
        string(APPEND cnames "    ${sym};\n")
    endforeach()
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
    file(WRITE ${map} "{\n  global:\n${cnames}    extern \"C++\" {\n${patterns}    };\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
    # Clang links its sanitizer and fuzzer runtimes into the executable only, so a fuzz build's
    # libraries leave those symbols for the program to supply.
    if(NOT AOT_BUILD_FUZZ)
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# aot_add_test(NAME SOURCES ... LIBS ... [ENV K=V ...] [LABELS ...])
# One GoogleTest program, one CTest entry.
function(aot_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS;DEPENDS" ${ARGN})
    find_package(GTest REQUIRED)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    # Helpers every test may use ("testing/HeldWorkers.h").
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    if(ARG_DEPENDS)
        add_dependencies(${name} ${ARG_DEPENDS})
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set(env "AOT_FIXTURES=${AOT_FIXTURES_DIR}" "AOT_BIN=${CMAKE_BINARY_DIR}/bin" ${ARG_ENV})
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
    target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
    if(ARG_DEPENDS)
        add_dependencies(bench_${name} ${ARG_DEPENDS})
    endif()
endfunction()

# aot_add_fuzz(NAME SOURCES ... LIBS ...): one libFuzzer target, bin/fuzz_<NAME>.
function(aot_add_fuzz name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

if(AOT_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "fuzz targets need clang (use the fuzz preset)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
