/*
 * Asks getxattr with a zero-size buffer for the value's length, copying nothing.
 */
#include "Platform/ExtendedAttributes.h"

#include <sys/xattr.h>

namespace ExtendedAttributes {

bool hasNonEmptyAttribute(const std::string &path, const char *name)
{
    return ::getxattr(path.c_str(), name, nullptr, 0) > 0;
}

} // namespace ExtendedAttributes
