# layoutgen_tables(<target> OUTDIR <dir> DEFS <files>...): generates <dir>/<Struct>.inc
# plus <dir>/layout_sizes.h from the definitions with the host layout generator. The
# list of generated files is returned in <target>_OUTPUTS.
#
# The generator is the one named by BK_LAYOUTGEN (the Makefile builds it once in
# build/host for all flavours); without it, this tree builds its own copy with the host
# compiler (so that it also runs in the cross-compiled flavours).
set(LAYOUTGEN_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(BK_LAYOUTGEN "" CACHE FILEPATH "host layout generator (empty: built in this tree)")

function(layoutgen_tables target)
  cmake_parse_arguments(L "" "OUTDIR" "DEFS;STRUCTS" ${ARGN})
  if(BK_LAYOUTGEN)
    # It may be still to come from the build tree it lies in (the Makefile configures
    # the flavours while the host tools build); anything else must exist.
    get_filename_component(gen_dir ${BK_LAYOUTGEN} DIRECTORY)
    if(NOT EXISTS ${BK_LAYOUTGEN} AND NOT EXISTS ${gen_dir}/CMakeCache.txt)
      message(FATAL_ERROR "BK_LAYOUTGEN=${BK_LAYOUTGEN} does not exist")
    endif()
    set(tool ${BK_LAYOUTGEN})
  else()
    find_program(BK_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    set(srcs ${LAYOUTGEN_SOURCE_DIR}/layoutgen.cpp ${LAYOUTGEN_SOURCE_DIR}/main.cpp)
    set(tool ${CMAKE_CURRENT_BINARY_DIR}/layoutgen-host)
    add_custom_command(OUTPUT ${tool}
      COMMAND ${BK_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -Werror ${srcs} -o ${tool}
      DEPENDS ${srcs} ${LAYOUTGEN_SOURCE_DIR}/layoutgen.h
      COMMENT "Building the host layout generator" VERBATIM)
  endif()

  set(outputs ${L_OUTDIR}/layout_sizes.h)
  foreach(s ${L_STRUCTS})
    list(APPEND outputs ${L_OUTDIR}/${s}.inc)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${L_OUTDIR}
    COMMAND ${tool} -o ${L_OUTDIR} ${L_DEFS}
    # layoutgen leaves unchanged files alone; touch them so that the rule is satisfied.
    COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${outputs}
    DEPENDS ${tool} ${L_DEFS}
    COMMENT "Generating setup layout tables" VERBATIM)
  add_custom_target(${target} DEPENDS ${outputs})
  set(${target}_OUTPUTS ${outputs} PARENT_SCOPE)
endfunction()
