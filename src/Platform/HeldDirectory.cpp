#include "Platform/HeldDirectory.h"

#include <algorithm>
#include <sys/resource.h>

int DirectoryHandles::budgetForThisProcess()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 256;
    return int(std::clamp<rlim_t>(limit.rlim_cur / 4, 16, 256));
}
