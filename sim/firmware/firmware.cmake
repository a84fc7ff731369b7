# Firmware models of the simulated board, included from sim/CMakeLists.txt: appends to
# bksim_sources. The DSDT is ASL compiled by iasl at build time; its AML is embedded as
# a byte array into both the native library and HWIO.dll.
find_program(BK_IASL iasl REQUIRED)

set(bk_dsdt_asl ${CMAKE_CURRENT_SOURCE_DIR}/firmware/dsdt.asl)
set(bk_dsdt_aml ${CMAKE_CURRENT_BINARY_DIR}/firmware/dsdt.aml)
set(bk_dsdt_cpp ${CMAKE_CURRENT_BINARY_DIR}/firmware/dsdt_aml.cpp)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/firmware)

add_custom_command(OUTPUT ${bk_dsdt_aml}
  COMMAND ${BK_IASL} -vs -vi -we -p ${CMAKE_CURRENT_BINARY_DIR}/firmware/dsdt ${bk_dsdt_asl}
  DEPENDS ${bk_dsdt_asl}
  COMMENT "Compiling the simulated board's DSDT with iasl"
  VERBATIM)
add_custom_command(OUTPUT ${bk_dsdt_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${bk_dsdt_aml} -DOUTPUT=${bk_dsdt_cpp} -DSYMBOL=StandardDsdtAml
          -P ${CMAKE_CURRENT_SOURCE_DIR}/firmware/embed_binary.cmake
  DEPENDS ${bk_dsdt_aml} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/embed_binary.cmake
  VERBATIM)

list(APPEND bksim_sources
  firmware/acpi_tables.cpp
  firmware/variable_store.cpp
  firmware/variable_defaults.cpp
  firmware/pm1_lock.cpp
  firmware/firmware.cpp
  firmware/firmware_api.cpp
  firmware/capsule_image.cpp
  firmware/flash_firmware.cpp
  firmware/flash_api.cpp
  ${bk_dsdt_cpp})

# The setup variables' sizes come from the generated setup layout tables.
function(bk_sim_firmware_link)
  foreach(t bksim hwio_sim)
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE setupmap_layout)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL bk_sim_firmware_link)
