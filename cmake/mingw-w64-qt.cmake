# Toolchain of the windows-gui preset: the MinGW-w64 cross build of cmake/mingw-w64.cmake
# with the window, against the Qt that scripts/windows-deps --qt builds. Qt's own
# toolchain file finds that Qt (and the host's moc, rcc and uic) and chain-loads ours.
# Qt's DLLs use MinGW's runtime DLLs, so velquor.exe takes the same ones: one C++ runtime
# in the process.
set(VELQUOR_MINGW_SHARED_RUNTIME ON)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-cache.cmake")
if(NOT EXISTS "${VELQUOR_MINGW_CACHE}/qt.cmake")
    message(FATAL_ERROR "No Qt for MinGW-w64 in ${VELQUOR_MINGW_CACHE}: run scripts/windows-deps --qt")
endif()
include("${VELQUOR_MINGW_CACHE}/qt.cmake")
set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
include("${VELQUOR_MINGW_QT}/lib/cmake/Qt6/qt.toolchain.cmake")
