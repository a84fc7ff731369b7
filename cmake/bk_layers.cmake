# The product code is built in layers, one target per folder:
#   platform < hw < acpi < itembridge/framework < itembridge/firmware < itembridge/groups
#   < itembridge/module
# A layer's sources see only its own folder and the folders of the layers it links: each
# layer publishes an include root of its own in the build tree that holds just its folder
# (as a link to the sources), so "#include" of a higher layer's header finds nothing and
# the build fails.

# bk_layer(<target> <folder> [INTERFACE] [LINKS <lower layers and libraries>...]
#          [EXCLUDE <regex>]): a static library of every .cpp directly in <folder>
# (collected anew whenever a file is added or removed), or an interface target for a
# folder of declarations.
function(bk_layer target folder)
  cmake_parse_arguments(L "INTERFACE" "EXCLUDE" "LINKS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  if(L_INTERFACE)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${L_LINKS})
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${L_LINKS})
  bk_product_target(${target})
endfunction()
