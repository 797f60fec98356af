// The compiled part of Boost.URL, built from its headers for the MinGW build.
#include <boost/url/src.hpp>
