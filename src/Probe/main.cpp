// purlex-probe: the helper program that does, in a process of its own, the work on a file
// system that may not answer (see Platform/IsolatedProbe.h). It writes its answer as lines
// on its standard output and holds nothing of the program that started it.
#include "Platform/MetadataQuery.h"
#include "Services/Leftovers/ApplicationVolumeInventory.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    // Ends with the program that asked, which never waits for it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 1;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = 2;
    if (arguments.size() == 2 && arguments[0] == "search")
        status = ApplicationBundleSearchQuery::runIsolatedSearch(arguments[1], stdout);
    else if (arguments.size() == 1 && arguments[0] == "inventory")
        status = ApplicationVolumeInventory::runInChild(stdin, stdout);
    std::fflush(stdout);
    // Threads still inside the file system are not waited for.
    std::_Exit(status);
}
