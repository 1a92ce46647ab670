# The type library. On Windows widl compiles qvcfilesvcs.idl (importing the standard OLE
# automation library from Wine's) into QVCFileSvcs.tlb, which the DLL carries as resource
# TYPELIB 1. Built, never committed. Elsewhere there is nothing to build: the member table
# serves late binding.
set(QV_TYPELIB_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QV_TYPELIB_DIR ${PROJECT_BINARY_DIR}/userservices/qvcfilesvcs/module)
set(QV_TYPELIB ${QV_TYPELIB_DIR}/QVCFileSvcs.tlb)

if(WIN32)
  # mingw-w64-tools provides x86_64-w64-mingw32-widl on PATH; wine64-tools puts a plain widl in
  # Wine's own folder, off PATH.
  find_program(QV_WIDL NAMES x86_64-w64-mingw32-widl widl PATHS /usr/lib/wine REQUIRED)
  find_path(QV_WINE_IDL_DIR oaidl.idl
    PATHS /usr/include/wine/wine/windows /usr/include/wine/windows
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_path(QV_STDOLE2_DIR stdole2.tlb
    PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_custom_command(
    OUTPUT ${QV_TYPELIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_TYPELIB_DIR}
    COMMAND ${QV_WIDL} -t --win32 -I ${QV_WINE_IDL_DIR} -L ${QV_STDOLE2_DIR}
            -o ${QV_TYPELIB} ${QV_TYPELIB_SOURCE_DIR}/qvcfilesvcs.idl
    DEPENDS ${QV_TYPELIB_SOURCE_DIR}/qvcfilesvcs.idl
    COMMENT "widl: QVCFileSvcs.tlb"
    VERBATIM)
  add_custom_target(qvcfilesvcs_typelib DEPENDS ${QV_TYPELIB})
endif()

# qv_carry_resources(<target> <rc file> [DEPENDS <files>...])
#
# Windows: the target's own file carries the resources of the script (which may name the type
# library and the registry scripts), rebuilt when the type library or the DEPENDS files change.
# Test programs that serve the component's IDispatch from their own file carry typelib.rc.
# Elsewhere: nothing.
function(qv_carry_resources target rc)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${rc})
  target_include_directories(${target} PRIVATE ${QV_TYPELIB_DIR} ${QV_TYPELIB_SOURCE_DIR})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS "${QV_TYPELIB};${ARG_DEPENDS}")
  add_dependencies(${target} qvcfilesvcs_typelib)
endfunction()
