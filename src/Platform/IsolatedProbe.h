#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Work on a file system that may not answer, done in a short-lived process of its own (the
// helper program "purlex-probe"), so that no thread of ours ever waits in a call there. The
// child is spawned holding nothing of ours: its only open descriptors are its input (or
// /dev/null), the pipe it writes its lines into and /dev/null. It is read against a deadline;
// past it the child is killed and left to the kernel: never waited for, since a process the
// kernel holds in such a call may never end, but reaped by a thread of its own within a moment
// of its end.
//
// A child works on a place (a mount point). While a child killed on a place is still alive, the
// place is not asked again: the kernel holds that child in a call there, and another would only
// join it. Children on one place run one after another; on several places, side by side.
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
        busy,      // not started: a child killed earlier on its place is still alive
    };

    struct Task
    {
        std::vector<std::string> arguments;
        // Empty: no place of its own (it waits for no other child).
        std::string place = {};
        // Handed to the child on its standard input (then closed), as it reads it; any length.
        std::string input = {};
    };

    // Runs the helper with the task's arguments; every line it writes (without its newline)
    // goes to `onLine` as it comes and resets the idle deadline. `isCancelled` is looked at
    // every few hundredths of a second. Returns once the child has closed its output or was
    // killed, never later than the longest limit plus a moment after it started; a child
    // of the same place still running is waited for first (until it ends, or a cancel).
    static Ending run(const Task &task, const Limits &limits, const std::function<bool()> &isCancelled,
                      const std::function<void(std::string_view line)> &onLine);
    // The same with another program (an absolute path).
    static Ending runProgram(const std::string &program, const Task &task, const Limits &limits,
                             const std::function<bool()> &isCancelled, const std::function<void(std::string_view line)> &onLine);

    // The helper program: beside an installed program, else the one built with this tree.
    // Empty when there is none.
    static std::string helperPath();
    // Children killed earlier that the kernel has let end since are reaped; never waits.
    static void reapLeftChildren();
    // How many killed children are still waiting to be reaped.
    static std::size_t leftChildren();
    // Whether a child killed on `place` is still alive.
    static bool isPlaceHeld(const std::string &place);

    // Bytes as lowercase hexadecimal and back: paths travel through the pipe this way. The
    // reading side is strict: an odd length or anything but hexadecimal digits gives nothing.
    static std::string toHex(std::string_view bytes);
    static bool fromHex(std::string_view hex, std::string &bytes);
};
