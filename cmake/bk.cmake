# Shared build settings and helpers for all flavours.

set(BK_NATIVE OFF)
set(BK_WINDOWS OFF)
if(BK_FLAVOR STREQUAL "native32" OR BK_FLAVOR STREQUAL "native64")
  set(BK_NATIVE ON)
elseif(BK_FLAVOR STREQUAL "win32" OR BK_FLAVOR STREQUAL "win64")
  set(BK_WINDOWS ON)
  if(NOT WIN32)
    message(FATAL_ERROR "BK_FLAVOR=${BK_FLAVOR} needs a MinGW-w64 toolchain file")
  endif()
else()
  message(FATAL_ERROR "unknown BK_FLAVOR '${BK_FLAVOR}'")
endif()

# Warnings are errors everywhere.
add_compile_options(-Wall -Wextra -Werror)

if(BK_FLAVOR STREQUAL "native32")
  add_compile_options(-m32)
  add_link_options(-m32)
endif()

# Tests, simulator and tools run with AddressSanitizer and UBSan; the release flavour (the
# boardctl users run) is built without them.
option(BK_SANITIZE "native builds with AddressSanitizer and UBSan" ON)
set(bk_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
if(BK_NATIVE AND BK_SANITIZE)
  add_link_options(-fsanitize=address,undefined)
endif()
# The native flavours link with LLVM's linker when it is there: it needs a third of the
# GNU linker's CPU time for the sanitized programs. One thread: the build runs as many
# jobs as there are cores already.
find_program(BK_LLD ld.lld)
if(BK_NATIVE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND BK_LLD)
  add_link_options(-fuse-ld=lld -Wl,--threads=1)
endif()

if(BK_WINDOWS)
  # No dependency on the MinGW runtime DLLs; reproducible binaries.
  add_link_options(-static-libgcc -static-libstdc++ -static -Wl,--no-insert-timestamp)
endif()

# Product-library code style: no exceptions, no RTTI, no runtime beyond what the
# deliverable has.
# (Native test builds keep RTTI: UBSan's vptr check needs the type information of the
# product classes that tests derive from; the Windows deliverables are built without.)
function(bk_product_target target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-threadsafe-statics>
    -ffreestanding -fno-builtin-printf)
  if(BK_WINDOWS)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
  endif()
endfunction()

# Import library from one of our own .def files: bk_import_library(target def dllname).
# For i686 the .def keeps the @N decorations and dlltool -k drops them from the
# imported names, so that the DLL's exports are undecorated.
function(bk_import_library target def dllname)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  set(kill "")
  if(BK_FLAVOR STREQUAL "win32")
    set(kill -k)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_DLLTOOL} ${kill} -d ${def} -D ${dllname} -l ${out}
    DEPENDS ${def} VERBATIM)
  add_custom_target(${target}_gen DEPENDS ${out})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${out})
  add_dependencies(${target} ${target}_gen)
endfunction()

# Copy a built file into dist/ (or a subfolder of it) whenever the target is built, so
# that dist/ is complete again after it was removed.
function(bk_dist target subdir)
  add_custom_target(${target}_dist ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BK_DIST_DIR}/${subdir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${BK_DIST_DIR}/${subdir}/
    DEPENDS ${target} VERBATIM)
endfunction()

# GoogleTest: the native flavours link Debian's libraries of their width (libgtest-dev,
# libgtest-dev:i386 for -m32), built from the same sources as the headers. Without them,
# and in the Windows flavours (MinGW, for the tests run under Wine), it is built from
# Debian's sources, without sanitizers, optimisation and debug information: that is most
# of its build time, and our code, not GoogleTest's, is what the sanitizers are for.
if(BK_TESTS AND BK_NATIVE AND NOT TARGET gtest)
  set(bk_arch x86_64-linux-gnu)
  if(BK_FLAVOR STREQUAL "native32")
    set(bk_arch i386-linux-gnu)
  endif()
  find_library(BK_GTEST_LIB gtest PATHS /usr/lib/${bk_arch} NO_DEFAULT_PATH)
  find_library(BK_GTEST_MAIN_LIB gtest_main PATHS /usr/lib/${bk_arch} NO_DEFAULT_PATH)
  if(BK_GTEST_LIB AND BK_GTEST_MAIN_LIB)
    add_library(gtest STATIC IMPORTED)
    set_target_properties(gtest PROPERTIES IMPORTED_LOCATION ${BK_GTEST_LIB} INTERFACE_LINK_LIBRARIES pthread)
    add_library(gtest_main STATIC IMPORTED)
    set_target_properties(gtest_main PROPERTIES IMPORTED_LOCATION ${BK_GTEST_MAIN_LIB} INTERFACE_LINK_LIBRARIES gtest)
  endif()
endif()
if(BK_TESTS AND NOT TARGET gtest AND EXISTS /usr/src/googletest/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ${BK_WINDOWS} CACHE BOOL "" FORCE)
  # Its build looks for Python only for its own tests, which we do not build; the search
  # costs more than a second of every configure.
  set(CMAKE_DISABLE_FIND_PACKAGE_Python TRUE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  unset(CMAKE_DISABLE_FIND_PACKAGE_Python)
  # Third-party code: keep our -Werror away from its warnings.
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -w -O0 -g0)
  endforeach()
endif()

# Header-only Debian libraries (CLI11, nlohmann-json, fmt's headers) for every
# flavour. The MinGW builds must not see /usr/include as a whole, so the three folders
# are linked into a folder of their own.
set(bk_hdr ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${bk_hdr})
foreach(lib CLI nlohmann fmt)
  if(EXISTS /usr/include/${lib} AND NOT EXISTS ${bk_hdr}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${bk_hdr}/${lib} SYMBOLIC)
  endif()
endforeach()
add_library(bk_hdronly INTERFACE)
target_include_directories(bk_hdronly SYSTEM INTERFACE ${bk_hdr})
# fmt's compiled part, once per flavour (header-only, every source that formats would
# compile it again: ~9 s each under the sanitizers). A target whose sources format links
# bk_fmt (fmt's headers come with it); it is built only where one does. Like GoogleTest,
# it is third-party code and built without the sanitizers (the templates our sources
# instantiate are compiled with them).
add_library(bk_fmt STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/fmt_compiled.cpp)
target_link_libraries(bk_fmt PUBLIC bk_hdronly)
if(BK_WINDOWS)
  target_compile_options(bk_fmt PRIVATE -Og)  # a part of the tools (see bk_tool_directory)
endif()

# Everything after this point (our own code) gets the sanitizers.
if(BK_NATIVE AND BK_SANITIZE)
  add_compile_options(${bk_sanitize_flags})
endif()

# bk_tool_directory(): the tools, the simulator and the tests of the Windows flavours are
# built at -Og (it comes after the build type's -O3); -O3 is for the deliverables and here
# only costs build time. -Og compiles quicker than both -O1 and -O0 (whose code is larger),
# and the Wine tests run as fast as at -O1.
macro(bk_tool_directory)
  if(BK_WINDOWS)
    add_compile_options(-Og)
  endif()
endmacro()

# bk_unity(targets...): a target's sources are compiled in batches, each batch one
# translation unit: the headers every source of the simulator, the tools and the tests
# includes (the standard library, JSON, GoogleTest, the board) are parsed and their
# templates instantiated once a batch instead of once a source. The product libraries are
# not batched: they are cheap, and they build as they ship. BK_UNITY=OFF compiles every
# source on its own (quicker rebuilds while one source is being changed).
option(BK_UNITY "compile the simulator, tools and tests in batches of sources" ON)
set(BK_UNITY_BATCH 32 CACHE STRING "sources per batch of a batched target")
function(bk_unity)
  if(BK_UNITY)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BK_UNITY_BATCH})
  endif()
endfunction()

# bk_slow_test(test lock): marks a slow test (Wine, a virtual machine) with the label
# "slow" and a resource lock, so that `ctest -j` runs only one test per lock at a time;
# `ctest -LE slow` leaves them out.
function(bk_slow_test test lock)
  set_property(TEST ${test} APPEND PROPERTY LABELS slow)
  set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK ${lock})
endfunction()

# bk_test_batches(name): how test program `name` compiles its sources. Every test source
# includes GoogleTest: batched, a program parses it once a batch; unbatched, a program of
# several sources parses it once through a precompiled header (for one or two sources
# that costs more than it saves). A program of one source is compiled as it is. bk_test
# calls it; a program whose sources other folders add calls it again once they have.
function(bk_test_batches name)
  get_target_property(sources ${name} SOURCES)
  list(LENGTH sources nsources)
  if(BK_UNITY AND nsources GREATER 1)
    bk_unity(${name})
  elseif(NOT BK_UNITY AND nsources GREATER 2)
    target_precompile_headers(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>)
  endif()
endfunction()

# bk_test(name sources... [LIBS libs...]): a GoogleTest executable registered with ctest.
function(bk_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  if(T_UNPARSED_ARGUMENTS)
    bk_test_batches(${name})
  endif()
  if(BK_WINDOWS)
    set(wp ${CMAKE_BINARY_DIR}/wineprefix)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E env BK_WINEPREFIX=${wp}
             ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh $<TARGET_FILE:${name}>
             WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
    bk_slow_test(${name} wine)
  else()
    # One ctest entry per program, not per case: a case run on its own pays the process
    # start, the sanitizers' set-up and leak scan and the simulator's one-time images
    # again, which cost more than the cases themselves. GoogleTest's output names the
    # failing cases; `--gtest_filter` runs one of them.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
             WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
  endif()
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt (tests/, tools/):
# each subfolder decides itself for which flavours it builds.
macro(bk_add_all_subdirectories)
  file(GLOB bk_subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(bk_d ${bk_subdirs})
    if(IS_DIRECTORY ${bk_d} AND EXISTS ${bk_d}/CMakeLists.txt)
      add_subdirectory(${bk_d})
    endif()
  endforeach()
endmacro()

# bk_fuzz_target(name SOURCES sources... RUNS n MAX_LEN n [DICT file] [ARGS flags...]
#                [SEEDS dirs...] [LIBS libs...] [OPTIONS flags...] [OPTION_FILES files...]
#                [COST n] [CORPUS] [SLOW]): a libFuzzer program and the test that runs it
# briefly (ARGS: more of libFuzzer's flags for the run).
# Built with the flavour's clang and sanitizers; every source gets the fuzzer's coverage
# hooks (libraries in LIBS are linked as they are), OPTIONS are added to its compile
# flags and OPTION_FILES are the files they name (a change rebuilds). The test runs a
# fixed number of inputs from a fixed seed: the same inputs on a fast or a busy machine.
# CORPUS keeps the inputs that found new paths in a folder of the build tree (made by a
# fixture test before the run; SEEDS are read as well); SLOW labels the test slow and runs
# it under the "fuzz" lock. Without clang the target is left out, with a note.
function(bk_fuzz_target name)
  cmake_parse_arguments(F "CORPUS;SLOW" "RUNS;MAX_LEN;DICT;COST" "SOURCES;ARGS;SEEDS;LIBS;OPTIONS;OPTION_FILES" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(STATUS "${name} skipped: the fuzz targets need clang")
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link ${F_OPTIONS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(F_OPTION_FILES)
    set_property(SOURCE ${F_SOURCES} TARGET_DIRECTORY ${name} APPEND PROPERTY OBJECT_DEPENDS ${F_OPTION_FILES})
  endif()
  set(args -runs=${F_RUNS} -seed=1 -max_len=${F_MAX_LEN} ${F_ARGS})
  if(F_DICT)
    list(APPEND args -dict=${F_DICT})
  endif()
  list(APPEND args -print_final_stats=1)
  if(F_CORPUS)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    list(APPEND args ${corpus} ${F_SEEDS})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${name}> ${args})
  if(F_CORPUS)
    add_test(NAME ${name}_corpus_dir COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus})
    set_tests_properties(${name}_corpus_dir PROPERTIES FIXTURES_SETUP ${name}_corpus)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name}_corpus)
  endif()
  if(F_COST)
    set_tests_properties(${name} PROPERTIES COST ${F_COST})
  endif()
  if(F_SLOW)
    bk_slow_test(${name} fuzz)
  endif()
endfunction()
