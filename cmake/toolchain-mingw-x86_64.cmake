# MinGW-w64 for 64-bit Windows (the win64 flavour).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BK_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_toolchain.cmake)
