# Firmware models of the simulated board, included from sim/CMakeLists.txt: appends to
# bksim_sources. The DSDT is ASL compiled by iasl at build time; its AML is embedded as
# a byte array into both the native library and HWIO.dll.
find_program(BK_IASL iasl REQUIRED)

file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/firmware)

# Compiles firmware/<name>.asl and embeds its AML as `sim::<symbol>()`; the generated
# source goes into the variable <out>.
function(bk_sim_dsdt name symbol out)
  set(asl ${CMAKE_CURRENT_SOURCE_DIR}/firmware/${name}.asl)
  set(aml ${CMAKE_CURRENT_BINARY_DIR}/firmware/${name}.aml)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/firmware/${name}_aml.cpp)
  add_custom_command(OUTPUT ${aml}
    COMMAND ${BK_IASL} -vs -vi -we -p ${CMAKE_CURRENT_BINARY_DIR}/firmware/${name} ${asl}
    DEPENDS ${asl}
    COMMENT "Compiling ${name}.asl with iasl"
    VERBATIM)
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${aml} -DOUTPUT=${cpp} -DSYMBOL=${symbol}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/firmware/embed_binary.cmake
    DEPENDS ${aml} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/embed_binary.cmake
    VERBATIM)
  set(${out} ${cpp} PARENT_SCOPE)
endfunction()

bk_sim_dsdt(dsdt StandardDsdtAml bk_dsdt_cpp)
# The DSDT of the hardware-reduced layout (AcpiTables::InstallHardwareReduced).
bk_sim_dsdt(dsdt_hw_reduced HardwareReducedDsdtAml bk_hwr_dsdt_cpp)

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
  ${bk_dsdt_cpp}
  ${bk_hwr_dsdt_cpp})

# The setup variables' sizes come from the generated setup layout tables.
function(bk_sim_firmware_link)
  foreach(t bksim hwio_sim state_fuzz)
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE setupmap_layout)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL bk_sim_firmware_link)
