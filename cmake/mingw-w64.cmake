# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# std::thread works). Libraries come from the prefix of scripts/windows-deps.sh,
# given as ZYT_WIN_DEPS_PREFIX; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZYT_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZYT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZYT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZYT_MINGW}-windres)
set(CMAKE_AR ${ZYT_MINGW}-ar)
set(CMAKE_RANLIB ${ZYT_MINGW}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${ZYT_MINGW})
if(ZYT_WIN_DEPS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${ZYT_WIN_DEPS_PREFIX})
    list(APPEND CMAKE_PREFIX_PATH ${ZYT_WIN_DEPS_PREFIX})
    set(ENV{PKG_CONFIG_LIBDIR} ${ZYT_WIN_DEPS_PREFIX}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe that needs nothing Windows does not ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
