# layoutgen_tables(<target> OUTDIR <dir> DEFS <files>...): builds the layout generator
# with the host compiler (so that it also runs in the cross-compiled flavours) and
# generates <dir>/<Struct>.inc plus <dir>/layout_sizes.h from the definitions. The
# list of generated files is returned in <target>_OUTPUTS.
set(LAYOUTGEN_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(layoutgen_tables target)
  cmake_parse_arguments(L "" "OUTDIR" "DEFS;STRUCTS" ${ARGN})
  find_program(BK_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(srcs ${LAYOUTGEN_SOURCE_DIR}/layoutgen.cpp ${LAYOUTGEN_SOURCE_DIR}/main.cpp)
  set(tool ${CMAKE_CURRENT_BINARY_DIR}/layoutgen-host)
  add_custom_command(OUTPUT ${tool}
    COMMAND ${BK_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -Werror ${srcs} -o ${tool}
    DEPENDS ${srcs} ${LAYOUTGEN_SOURCE_DIR}/layoutgen.h
    COMMENT "Building the host layout generator" VERBATIM)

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
