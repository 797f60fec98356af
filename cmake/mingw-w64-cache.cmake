# Where scripts/windows-deps keeps the libraries it builds for MinGW-w64.
set(VELQUOR_MINGW_CACHE "$ENV{VELQUOR_MINGW_CACHE}")
if(NOT VELQUOR_MINGW_CACHE)
    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(VELQUOR_MINGW_CACHE "$ENV{XDG_CACHE_HOME}/velquor/mingw")
    else()
        set(VELQUOR_MINGW_CACHE "$ENV{HOME}/.cache/velquor/mingw")
    endif()
endif()
