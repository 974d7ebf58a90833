#pragma once

#include "Models/ApplicationPresence.h"

#include <string>
#include <vector>

class ProcessTable;

// The running applications: the current user's processes whose executable lies inside an
// "X.app/Contents/MacOS/" folder, one descriptor per bundle, in process-table order.
namespace RunningApplications {

std::vector<RunningApplicationDescriptor> current(const ProcessTable &table);
std::vector<RunningApplicationDescriptor> current();
// The descriptor of a bundle folder: its URL and, when its dictionary names one, its identifier.
RunningApplicationDescriptor descriptorForBundle(const std::string &bundlePath);
// The innermost ".app" folder that holds `executablePath` in its "Contents/MacOS/".
std::optional<std::string> bundlePathForExecutable(const std::string &executablePath);

} // namespace RunningApplications
