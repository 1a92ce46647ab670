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
