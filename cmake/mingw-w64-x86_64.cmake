# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix
# threads variant, so std::thread and std::mutex work). scripts/build-windows
# passes CORVANE_WIN_DEPS, the prefix its target libraries are installed in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")
set(PKG_CONFIG_EXECUTABLE ${_triple}-pkg-config CACHE FILEPATH "")

# The try_compile projects CMake runs while configuring see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WIN_DEPS)

# Libraries and headers come from the MinGW tree and the dependency prefix
# only, never from the build machine's /usr; programs run during the build
# (none today) would come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
if(CORVANE_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CORVANE_WIN_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${CORVANE_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# MinGW's <time.h> declares localtime_r and gmtime_r only when asked to.
set(CMAKE_C_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS")
set(CMAKE_CXX_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS")

# One self-contained executable: the C and C++ runtimes and winpthread are
# linked in, so corvane.exe runs without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Static libraries need their own dependencies on the link line too.
set(PKG_CONFIG_ARGN --static CACHE STRING "")

# Test programs (GoogleTest's discovery, ctest) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
