# A throwaway PostgreSQL server for the tests that need one, as a CTest fixture.
#
# qv_pg_fixture() adds the two fixture entries once: one starts a private server under the build
# tree (sockets only, no TCP listener, never the system's cluster), the other stops it and removes
# its folder, and runs even when tests failed. A server left behind by a killed run is stopped by
# the next start. qv_add_pg_test() adds a test that needs the server: it finds the connection text
# (without a database name; each test case makes its own database) in the file named by
# QV_TEST_PG_CONNINFO_FILE.
set(QV_PG_FIXTURE_DIR "${CMAKE_BINARY_DIR}/pg-fixture")
set(QV_PG_SERVER_SCRIPT "${CMAKE_SOURCE_DIR}/hosts/teamworkspace/tests/pg-server")

function(qv_pg_fixture)
  # Once for the whole build: if(TEST) sees only the current directory's tests, and fixtures are
  # matched by name across directories.
  get_property(added GLOBAL PROPERTY QV_PG_FIXTURE_ADDED)
  if(added)
    return()
  endif()
  set_property(GLOBAL PROPERTY QV_PG_FIXTURE_ADDED TRUE)
  add_test(NAME qv_pg_server_start COMMAND ${QV_PG_SERVER_SCRIPT} start ${QV_PG_FIXTURE_DIR})
  add_test(NAME qv_pg_server_stop COMMAND ${QV_PG_SERVER_SCRIPT} stop ${QV_PG_FIXTURE_DIR})
  set_tests_properties(qv_pg_server_start PROPERTIES FIXTURES_SETUP qv_pg TIMEOUT 120)
  set_tests_properties(qv_pg_server_stop PROPERTIES FIXTURES_CLEANUP qv_pg TIMEOUT 120)
endfunction()

# qv_add_pg_test(<name> SOURCES <files...> [LIBS <targets...>] [ENVIRONMENT <VAR=value...>])
function(qv_add_pg_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  qv_pg_fixture()
  qv_add_test(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED qv_pg
    TIMEOUT 300
    ENVIRONMENT "QV_TEST_PG_CONNINFO_FILE=${QV_PG_FIXTURE_DIR}/conninfo;${ARG_ENVIRONMENT}")
endfunction()

# qv_add_pg_fault_test(<name> SOURCES <files...> [LIBS <targets...>])
#
# A test that runs PostgreSQL servers of its own (pg-server durable|standby) and stops, crashes
# or promotes them. It does not use the shared server. Each server's folder is registered under
# QV_PG_SCRATCH_REGISTRY while it lives; the fixture's entries stop whatever a test that died or
# timed out left running, before the first such test and after the last. Labelled pg-faults.
set(QV_PG_SCRATCH_REGISTRY "${CMAKE_BINARY_DIR}/pg-fault-servers")

function(qv_add_pg_fault_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  get_property(added GLOBAL PROPERTY QV_PG_FAULT_FIXTURE_ADDED)
  if(NOT added)
    set_property(GLOBAL PROPERTY QV_PG_FAULT_FIXTURE_ADDED TRUE)
    add_test(NAME qv_pg_fault_servers_sweep_before
             COMMAND ${QV_PG_SERVER_SCRIPT} sweep ${QV_PG_SCRATCH_REGISTRY})
    add_test(NAME qv_pg_fault_servers_sweep_after
             COMMAND ${QV_PG_SERVER_SCRIPT} sweep ${QV_PG_SCRATCH_REGISTRY})
    set_tests_properties(qv_pg_fault_servers_sweep_before PROPERTIES
      FIXTURES_SETUP qv_pg_faults TIMEOUT 120 LABELS pg-faults)
    set_tests_properties(qv_pg_fault_servers_sweep_after PROPERTIES
      FIXTURES_CLEANUP qv_pg_faults TIMEOUT 120 LABELS pg-faults)
  endif()
  file(MAKE_DIRECTORY ${QV_PG_SCRATCH_REGISTRY})
  qv_add_test(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED qv_pg_faults
    LABELS pg-faults
    TIMEOUT 240
    ENVIRONMENT "QV_TEST_PG_SERVER_SCRIPT=${QV_PG_SERVER_SCRIPT};QV_TEST_PG_SCRATCH_REGISTRY=${QV_PG_SCRATCH_REGISTRY}")
endfunction()
