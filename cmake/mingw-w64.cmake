# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads), statically linked,
# run under Wine. The libraries built by scripts/windows-deps and the headers folder that
# cmake/windows-cross.cmake makes are the only places searched for packages: the build
# machine's own /usr/include and /usr/lib never reach the cross compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELQUOR_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELQUOR_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELQUOR_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VELQUOR_MINGW_HOST}-windres)
set(CMAKE_AR ${VELQUOR_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELQUOR_MINGW_HOST}-ranlib CACHE FILEPATH "")

# One self-contained executable each: no MinGW runtime DLLs to carry around. DLLs too (the
# TDLib stand-in): Wine has no MinGW runtime DLLs to load them with. The window's build
# (cmake/mingw-w64-qt.cmake) shares MinGW's runtime DLLs with Qt's instead.
if(NOT VELQUOR_MINGW_SHARED_RUNTIME)
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
    set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
    set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
endif()
# Beast and Asio objects exceed the PE/COFF default section count.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

# The MinGW libraries from scripts/windows-deps (utf8proc, OpenSSL).
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-cache.cmake")
if(NOT EXISTS "${VELQUOR_MINGW_CACHE}/prefixes.cmake")
    message(FATAL_ERROR "No MinGW libraries in ${VELQUOR_MINGW_CACHE}: run scripts/windows-deps")
endif()
include("${VELQUOR_MINGW_CACHE}/prefixes.cmake")

set(CMAKE_FIND_ROOT_PATH /usr/${VELQUOR_MINGW_HOST} ${VELQUOR_MINGW_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (utf8proc) reads only the MinGW prefixes' files.
set(_velquor_pc_dirs "")
foreach(_prefix IN LISTS VELQUOR_MINGW_PREFIXES)
    list(APPEND _velquor_pc_dirs "${_prefix}/lib/pkgconfig")
endforeach()
string(REPLACE ";" ":" _velquor_pc_dirs "${_velquor_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_velquor_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(OPENSSL_USE_STATIC_LIBS TRUE)

# Tests run under Wine, in the prefix that scripts/wine-run keeps.
get_filename_component(_velquor_source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_velquor_source_dir}/scripts/wine-run")
