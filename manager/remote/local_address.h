// The unit's own IPv4 address as dotted text (localAddressText), drawn on the battery page and
// quoted in the alert mail: the host name, resolved, and the last IPv4 address of the list.
#pragma once

#include <string>

#include "platform/host_address.h"

namespace tesl::remote {

// Empty when the host name cannot be read or resolves to no IPv4 address.
std::string FindLocalAddressText(platform::HostAddressSource& hosts);

}  // namespace tesl::remote
