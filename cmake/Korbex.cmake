# Shared build helpers.

function(korbex_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(KORBEX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Include folders, warnings and definitions of every test target (and of the targets whose
# precompiled headers they reuse, which must be compiled the same way).
# Tests find their data (simulators, corpora) through KORBEX_SOURCE_DIR; the Qt test main selects
# the offscreen platform.
function(korbex_test_target_settings target)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    korbex_warnings(${target})
    target_compile_definitions(${target} PRIVATE KORBEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                 KORBEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# korbex_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                  [TIMEOUT <seconds>] [QT])
# One GoogleTest executable registered as one CTest test per test case.
# QT: the test needs Qt; it is skipped in a core-only build and runs with the offscreen platform.
# Label "threads" marks tests that CI also runs under ThreadSanitizer (core-only build).
# Label "e2e" marks tests that talk over real sockets or pseudo-terminals.
function(korbex_add_gtest name)
    cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(T_QT AND KORBEX_CORE_ONLY)
        return()
    endif()
    # The Windows cross build runs the unit tests only: end-to-end tests need the simulators,
    # socat and tshark of the build machine.
    if(KORBEX_WINDOWS_CROSS AND "e2e" IN_LIST T_LABELS)
        return()
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    if(T_QT)
        target_link_libraries(${name} PRIVATE korbex_testmain_qt)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    korbex_test_target_settings(${name})
    if(T_QT)
        target_precompile_headers(${name} REUSE_FROM korbex_pch_qt)
        # The moc output of a test is small: loading the Qt headers' image would cost more.
        set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    else()
        target_precompile_headers(${name} REUSE_FROM korbex_pch_core)
    endif()
    set(props TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        list(APPEND props LABELS "${T_LABELS}")
    endif()
    if(KORBEX_WINDOWS_CROSS)
        # One CTest test per program: every start under wine costs a second.
        add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
        set_tests_properties(${name} PROPERTIES ${props})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    endif()
endfunction()

# korbex_add_fuzzer(<name> SOURCE <file> LIBS <targets...> [MASTER])
# With KORBEX_FUZZ: a libFuzzer binary <name>. Always (also without it): <name>_replay, which
# runs every file of fuzz/corpus/<name>/ through the target once; CTest runs it. The folder must
# exist and hold inputs.
# MASTER: the target drives a protocol master through the shared harness (fuzz/common); it needs
# Qt and is left out of a core-only build.
function(korbex_add_fuzzer name)
    cmake_parse_arguments(F "MASTER" "SOURCE" "LIBS" ${ARGN})
    if(F_MASTER)
        if(KORBEX_CORE_ONLY)
            return()
        endif()
        list(APPEND F_LIBS korbex_fuzz_master)
    endif()
    set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    # CI fuzzes every target that has a corpus folder and replays that folder: a target without
    # one would be neither fuzzed nor replayed.
    if(NOT IS_DIRECTORY ${corpus})
        message(FATAL_ERROR "fuzz target ${name} has no corpus folder fuzz/corpus/${name}")
    endif()
    if(KORBEX_FUZZ)
        add_executable(${name} ${F_SOURCE})
        target_link_libraries(${name} PRIVATE ${F_LIBS})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
        korbex_warnings(${name})
    endif()
    add_executable(${name}_replay ${F_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR})
    korbex_warnings(${name}_replay)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${corpus})
    set_tests_properties(${name}_replay PROPERTIES LABELS "fuzz-replay" TIMEOUT 300)
endfunction()

# Adds every immediate subdirectory of the current source folder that has a CMakeLists.txt.
macro(korbex_add_subdirectories)
    file(GLOB _korbex_children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _korbex_children)
    foreach(_korbex_child ${_korbex_children})
        if(IS_DIRECTORY ${_korbex_child} AND EXISTS ${_korbex_child}/CMakeLists.txt)
            add_subdirectory(${_korbex_child})
        endif()
    endforeach()
endmacro()
