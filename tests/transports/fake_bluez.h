#pragma once
// Control of the BlueZ stand-in (fake_bluez.cpp) that replaces, in its test
// binary, the RFCOMM socket, the radio look-up and the inquiry: an RFCOMM
// "device" is a TCP peer on 127.0.0.1 (the emulator).

#include <cstdint>
#include <string>
#include <vector>

namespace fakebt {

struct Found {
    std::string address;  // "00:11:22:33:44:55"
    uint32_t deviceClass;
    std::string name;     // empty: the name query fails
};

void setPeerPort(uint16_t port);  // where RFCOMM connects end up (0: refused)
void setAdapter(bool present);    // a radio is there
void setBlackhole(bool on);       // RFCOMM connects stay in progress for ever
bool waitConnectAttempt();        // until an RFCOMM connect was made (bounded)
void setInquiry(const std::vector<Found>& found, bool waitForCancel);
int inquiryCancels();             // inquiry-cancel commands sent to the radio
bool waitInquiryRunning();        // until an inquiry waits for its cancel (bounded)

// The address bytes (least significant first) and channel of the last
// RFCOMM connect.
struct Connect {
    uint8_t address[6] = {};
    int channel = -1;
};
Connect lastConnect();

// The last PIN answer sent to the radio (address bytes and PIN text).
struct PinReply {
    uint8_t address[6] = {};
    std::string pin;
};
PinReply lastPinReply();

} // namespace fakebt
