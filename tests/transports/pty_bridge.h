#pragma once
// A pseudo-terminal pair whose master side is bridged to a TCP peer on
// 127.0.0.1 (the instrument emulator): what the serial transport writes to
// the slave reaches the emulator, and its answers come back.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace vvtest {

class PtyBridge {
public:
    // Opens the pair; with a port, bridges it to 127.0.0.1:port (0: no
    // bridge, the master is left for the test to use).
    explicit PtyBridge(uint16_t port = 0);
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& slavePath() const { return path_; }
    int master() const { return master_; }
    int slave() const { return slave_; }  // kept open so the line never hangs up
    // Ends the bridge and closes the TCP side (the emulator sees a drop).
    void stopBridge();
    // Closes the master side as well: the serial line hangs up.
    void hangUp();

private:
    void run();

    int master_ = -1;
    int slave_ = -1;
    int sock_ = -1;
    int wake_[2] = {-1, -1};
    std::string path_;
    std::thread thread_;
};

} // namespace vvtest
