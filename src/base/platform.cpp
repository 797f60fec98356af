/*
 * Checks for elevated rights; outside Windows the effective user id decides.
 */
#include "base/platform.hpp"

#ifdef _WIN32
#include <shlobj.h>
#else
#include <unistd.h>
#endif

bool is_admin()
{
#ifdef _WIN32
    return IsUserAnAdmin() != FALSE;
#else
    return ::geteuid() == 0;
#endif
}
