#include "BrindleApp/foundation/ProcessLimits.h"

#include <sys/resource.h>

quint64 ProcessLimits::raiseOpenFiles(quint64 request)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // RLIM_INFINITY is the largest value of rlim_t, so plain comparisons treat it as unlimited.
    const quint64 soft = limit.rlim_cur;
    const quint64 target = qMin<quint64>(limit.rlim_max, request);
    if (soft >= target)
        return soft; // never lowered
    limit.rlim_cur = rlim_t(target);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return soft;
    return target;
}
