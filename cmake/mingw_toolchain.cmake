# What both MinGW-w64 toolchain files share: the cross tools of BK_MINGW_TRIPLE (the POSIX
# thread model's compilers), its sysroot for libraries and headers, and Wine to run the
# programs built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${BK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BK_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${BK_MINGW_TRIPLE}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${BK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
