// The unit's own IPv4 address as dotted text (localAddressText), drawn on the battery page and
// quoted in the alert mail: the host name, resolved, and the last IPv4 address of the list,
// loopback addresses left out.
#pragma once

#include <string>

#include "platform/host_address.h"

namespace tesl::remote {

// Empty when the host name cannot be read or resolves to no IPv4 address. A name that resolves
// to loopback addresses only gives the last address of the machine's up, non-loopback
// interfaces instead.
std::string FindLocalAddressText(platform::HostAddressSource& hosts);

}  // namespace tesl::remote
