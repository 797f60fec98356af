#include "support/as_nobody.hpp"

#include <thread>

#ifdef __linux__
#include <sys/fsuid.h>
#include <unistd.h>
#endif

bool run_as_nobody(const std::function<void()>& fn)
{
#ifdef __linux__
    if (::geteuid() != 0)
        return false;
    bool ran = false;
    // The file-system identity is the thread's own (setuid would change every thread's), and
    // leaving root drops the capabilities that pass file checks.
    std::thread([&] {
        constexpr uid_t NOBODY = 65534;
        ::setfsgid(NOBODY);
        ::setfsuid(NOBODY);
        if (::setfsuid(static_cast<uid_t>(-1)) != NOBODY)
            return;
        fn();
        ran = true;
    }).join();
    return ran;
#else
    (void)fn;
    return false;
#endif
}
