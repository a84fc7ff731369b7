# MinGW-w64 for 32-bit Windows (the win32 flavour).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_toolchain.cmake)
