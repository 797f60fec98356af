# Packages for the MinGW-w64 cross build (cmake/mingw-w64.cmake), included before the
# top-level find_package calls. Header-only libraries come from Debian's packages through
# a folder that holds only them; GoogleTest is built here from Debian's source copy.

set(VELQUOR_CROSS_HEADERS "${CMAKE_BINARY_DIR}/cross-headers")
file(MAKE_DIRECTORY "${VELQUOR_CROSS_HEADERS}/include")
foreach(dir boost nlohmann CLI)
    if(NOT IS_DIRECTORY "/usr/include/${dir}")
        message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/bootstrap")
    endif()
    file(CREATE_LINK "/usr/include/${dir}" "${VELQUOR_CROSS_HEADERS}/include/${dir}" SYMBOLIC)
endforeach()
# Debian's package files, seen from inside the folder, name the folder's include directory.
foreach(package_dir /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11)
    get_filename_component(package "${package_dir}" NAME)
    set(link_dir "${VELQUOR_CROSS_HEADERS}/share/cmake/${package}")
    file(MAKE_DIRECTORY "${link_dir}")
    file(GLOB package_files "${package_dir}/*.cmake")
    foreach(file IN LISTS package_files)
        get_filename_component(name "${file}" NAME)
        file(CREATE_LINK "${file}" "${link_dir}/${name}" SYMBOLIC)
    endforeach()
    set(${package}_DIR "${link_dir}" CACHE PATH "" FORCE)
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH "${VELQUOR_CROSS_HEADERS}")

set(Boost_NO_BOOST_CMAKE ON)
set(BOOST_INCLUDEDIR "${VELQUOR_CROSS_HEADERS}/include")
# Boost.URL compiled from its headers, and GoogleTest from source (cmake/windows/*-config).
set(boost_url_DIR "${CMAKE_CURRENT_LIST_DIR}/windows" CACHE PATH "" FORCE)
set(GTest_DIR "${CMAKE_CURRENT_LIST_DIR}/windows" CACHE PATH "" FORCE)

# Asio's sockets (AcceptEx lives in mswsock), OpenSSL's random numbers and certificate
# store, at the end of every link line after the static libraries that need them. The
# platform's own list (kernel32, user32, shell32, advapi32, ...) stays.
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -lws2_32 -lmswsock -lbcrypt -lcrypt32")

# Windows 10 API; no min/max macros from windows.h over std::min and std::max.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX)

# Test discovery runs under Wine at test time, not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
