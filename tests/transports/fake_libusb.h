#pragma once
// Control of the libusb stand-in (fake_libusb.cpp) that replaces the
// system's libusb in its test binary.

#include <cstdint>
#include <string>
#include <vector>

namespace fakeusb {

struct Device {
    uint16_t vendorId = 0x1781;
    uint16_t productId = 0x0C45;
    std::string serial;
    bool hasInterface2 = true;  // a composite device whose data interface is 2
    uint8_t port = 1;           // plugged into bus 1 at this port
};

// The devices present, and the emulator port an opened device talks to.
void setDevices(const std::vector<Device>& devices, uint16_t port);
int claimedInterface();        // the interface the last open claimed (-1: none)
int largestInTransfer();       // most bytes one completed IN transfer carried
int wrongEndpointTransfers();  // transfers on endpoints of another interface

} // namespace fakeusb
