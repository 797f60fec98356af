# GoogleTest built from Debian's source copy for the MinGW build.
if(NOT TARGET GTest::gtest)
    set(VELQUOR_GOOGLETEST_SOURCE /usr/src/googletest)
    if(NOT EXISTS "${VELQUOR_GOOGLETEST_SOURCE}/CMakeLists.txt")
        message(FATAL_ERROR "${VELQUOR_GOOGLETEST_SOURCE} is missing: run scripts/bootstrap")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # Its own CMake file defines GTest::gtest, GTest::gmock and the _main variants.
    add_subdirectory("${VELQUOR_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()
