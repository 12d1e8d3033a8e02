#include "BrindleApp/foundation/ProcessLimits.h"

#include <sys/resource.h>

quint64 ProcessLimits::raiseOpenFiles(quint64 request)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const quint64 soft = limit.rlim_cur;
    const quint64 target = limit.rlim_max == RLIM_INFINITY ? request : qMin<quint64>(limit.rlim_max, request);
    if (limit.rlim_cur != RLIM_INFINITY && soft >= target)
        return soft;
    if (limit.rlim_cur == RLIM_INFINITY)
        return soft;
    limit.rlim_cur = rlim_t(target);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return soft;
    return target;
}
