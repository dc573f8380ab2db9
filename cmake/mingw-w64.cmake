# Cross-compiling the station for 64-bit Windows with Debian's MinGW-w64
# (packages g++-mingw-w64-x86-64 and wine64; scripts/build --windows installs
# them). The compilers of the posix thread model, so that std::thread and
# std::mutex work; the C++ runtime and the thread library are linked in
# statically, so that dqtest.exe needs no DLL beside DaqoraM.dll and
# Windows' own.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Tests run under Wine (CMAKE_CROSSCOMPILING_EMULATOR), headless, in a prefix
# of their own in the build directory (wine/); scripts/test --windows sets it
# up once (wineboot -i) and keeps a wineserver running between the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DQTEST_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DQTEST_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DQTEST_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DQTEST_MINGW_TRIPLET}-windres)

# Libraries and headers from the MinGW-w64 tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${DQTEST_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 and later: the socket calls of Windows Vista (inet_pton) are there.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(DQTEST_WINE NAMES wine wine64)
if(DQTEST_WINE)
  # No debug channels, and no installers for .NET and the HTML engine.
  set(DQTEST_WINE_ENVIRONMENT WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${DQTEST_WINE_ENVIRONMENT} ${DQTEST_WINE})
endif()
