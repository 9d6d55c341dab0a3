# Cross-builds 32-bit Windows console programs with Debian's mingw-w64 compilers, and runs
# them under Wine. The posix thread model: GoogleTest needs std::mutex, which GCC's win32
# model lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# Statically linked: the .exe, and libibs's DLL, import only Windows' own DLLs (the DLL
# would otherwise need mingw's C++ runtime and libgcc's DLLs beside it).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
# The static libcrypto, with the Windows libraries it needs (FindOpenSSL adds them).
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Libraries and headers come from the target's own tree (and those named below), never
# from the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
# An OpenSSL built for this target, and the prefixes of other packages built for it (such
# as an installed libibs), wherever they were installed.
if(OPENSSL_ROOT_DIR)
    list(APPEND CMAKE_FIND_ROOT_PATH "${OPENSSL_ROOT_DIR}")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
