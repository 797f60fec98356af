# Boost.URL in its header-only form for the MinGW build: one library holds its sources.
if(NOT TARGET Boost::url)
    add_library(velquor_boost_url STATIC "${CMAKE_CURRENT_LIST_DIR}/boost_url.cpp")
    target_link_libraries(velquor_boost_url PUBLIC Boost::headers)
    add_library(Boost::url INTERFACE IMPORTED)
    set_target_properties(Boost::url PROPERTIES INTERFACE_LINK_LIBRARIES velquor_boost_url)
endif()
