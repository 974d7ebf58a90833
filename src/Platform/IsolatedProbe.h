#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Work on a file system that may not answer, done in a short-lived process of its own (the
// helper program "purlex-probe"), so that no thread of ours ever waits in a call there. The
// child is spawned holding nothing of ours: its only open descriptors are /dev/null and the
// pipe it writes its lines into. It is read against a deadline; past it the child is killed
// and left to the kernel (reaped later without waiting, since a process the kernel holds in
// such a call may never end).
class IsolatedProbe
{
public:
    struct Limits
    {
        // Ends the child once it has written nothing for this long.
        std::chrono::milliseconds idle{2000};
        // Ends it at this point whatever it writes.
        std::chrono::milliseconds longest{60000};
        // A child that writes more than this is ended and counts as failed.
        std::size_t maximumBytes = 64 * 1024 * 1024;
    };

    enum class Ending {
        finished,  // the child closed its output
        timedOut,  // killed at a deadline
        cancelled, // killed when asked to stop
        failed,    // could not be started, or wrote too much
    };

    // Runs the helper with `arguments`; every line it writes (without its newline) goes to
    // `onLine` as it comes and resets the idle deadline. `isCancelled` is looked at every few
    // hundredths of a second. Returns once the child has closed its output or was killed:
    // never later than the longest limit plus a moment.
    static Ending run(const std::vector<std::string> &arguments, const Limits &limits, const std::function<bool()> &isCancelled,
                      const std::function<void(std::string_view line)> &onLine);
    // The same with another program (an absolute path).
    static Ending runProgram(const std::string &program, const std::vector<std::string> &arguments, const Limits &limits,
                             const std::function<bool()> &isCancelled, const std::function<void(std::string_view line)> &onLine);

    // The helper program: beside an installed program, else the one built with this tree.
    // Empty when there is none.
    static std::string helperPath();
    // Children killed earlier that the kernel has let end since are reaped; never waits.
    static void reapLeftChildren();
    // How many killed children are still waiting to be reaped.
    static std::size_t leftChildren();

    // Bytes as lowercase hexadecimal and back: paths travel through the pipe this way. The
    // reading side is strict: an odd length or anything but hexadecimal digits gives nothing.
    static std::string toHex(std::string_view bytes);
    static bool fromHex(std::string_view hex, std::string &bytes);
};
