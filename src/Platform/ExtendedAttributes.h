#pragma once

#include <string>

// The one extended attribute the engine reads: the download origin that browsers and
// download tools record ("user.xdg.origin.url"), standing in for the quarantine mark.
namespace ExtendedAttributes {

inline constexpr const char *kQuarantineAttributeName = "user.xdg.origin.url";

// True when the attribute is present with a value longer than 0 bytes. A final symbolic
// link is followed; any error (no attribute, no support, no item) gives false.
bool hasNonEmptyAttribute(const std::string &path, const char *name);

} // namespace ExtendedAttributes
