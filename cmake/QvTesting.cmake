# GoogleTest from the sources Debian installs, built with the project's own toolchain, so the same
# suites build natively, under the sanitizers and with the mingw-w64 cross compiler.
set(QV_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${QV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# qv_add_test(<name> SOURCES <files...> [LIBS <targets...>])
#
# One executable, one CTest entry: under Wine every process start costs seconds, so a test
# executable is run once with all its cases. On Windows builds the entry runs through Wine with a
# prefix inside the build tree (see scripts/wine-run).
function(qv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(WIN32)
    add_test(NAME ${name}
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QV_WINE_PREFIX=${CMAKE_BINARY_DIR}/wineprefix")
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()

# qv_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] CORPUS <folder>)
#
# With QV_FUZZ (the clang "fuzz" preset) the target is a libFuzzer binary. Otherwise it is linked
# with a driver that replays every file of the committed corpus once, registered as a test, so
# every ordinary build (the sanitizer build included) replays the corpora.
function(qv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(WIN32)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(QV_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${name}_corpus COMMAND ${name} ${ARG_CORPUS})
  endif()
endfunction()
