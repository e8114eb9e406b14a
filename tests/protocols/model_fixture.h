#pragma once
// An emulated instrument of a table-driven model on loopback and a device
// object identified as that model; and the sweep every model's command
// table gets: each row called through its descriptor.

#include "tests/protocols/logger_fixture.h"

#include <initializer_list>

#include "device/command_table.h"

namespace vvtest {

// An emulated instrument (discovery off) posing by its serial number.
vemu::Config posingAs(const char* serial);

class ModelFixture : public ::testing::Test {
protected:
    // Starts the emulator with `config` and connects; the device must
    // identify it as `modelId`.
    void start(const vemu::Config& config, int modelId);
    // The same, then makes each of `protocols` a new object of its type and
    // registers it with the device.
    template <class... P>
    void startWith(const vemu::Config& config, int modelId, std::shared_ptr<P>&... protocols)
    {
        ASSERT_NO_FATAL_FAILURE(start(config, modelId));
        (registerNew(protocols), ...);
    }
    void TearDown() override;

    int conn() const { return device->connId(); }
    // The last request frame of that command (and node) at the emulator.
    vemu::Received lastReceived(uint16_t id, int node = -1) const;

    // Calls every row through its descriptor (node-addressed rows once per
    // node) and checks the frame the emulator saw, the status and the
    // caller's buffers against what the emulator answered.
    void sweep(const ctab::CommandInfo* rows, std::size_t count, std::initializer_list<int> nodes = {1});
    template <std::size_t N>
    void sweep(const ctab::CommandInfo (&rows)[N], std::initializer_list<int> nodes = {1})
    {
        sweep(rows, N, nodes);
    }

    // Posts an event frame from the emulator and waits until `done` holds.
    bool sendEventAndWait(uint16_t id, const std::vector<uint8_t>& data, const std::function<bool()>& done);

    std::unique_ptr<vemu::Emulator> emu;
    std::unique_ptr<ZXXDevice> device;

private:
    template <class P> void registerNew(std::shared_ptr<P>& protocol)
    {
        protocol = std::make_shared<P>();
        ASSERT_TRUE(device->registerProtocol(protocol));
    }
};

// Little-endian byte building for request and event data.
class Bytes {
public:
    template <class T> Bytes& put(T v)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        data.insert(data.end(), p, p + sizeof(T));
        return *this;
    }
    Bytes& zeros(std::size_t n)
    {
        data.resize(data.size() + n, 0);
        return *this;
    }
    std::vector<uint8_t> data;
};

} // namespace vvtest
