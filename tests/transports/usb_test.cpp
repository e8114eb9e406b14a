// Bulk USB listing and the USB arrival watcher behind the enumeration seam
// (a fake device list in place of the system's).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "device/usb_univ.h"
#include "device/usb_utils.h"
#include "callback_log.h"

namespace {

// A device list that stands in for the bus. The lock is needed because the watcher may enumerate
// while a test adds or removes devices.
struct FakeBus {
    std::mutex lock;
    std::vector<usb_device_entry> devices;

    void add(uint16_t vid, uint16_t pid, const char* serial, const char* location)
    {
        usb_device_entry e{};
        e.vendor_id = vid;
        e.product_id = pid;
        snprintf(e.serial, sizeof e.serial, "%s", serial);
        snprintf(e.location, sizeof e.location, "%s", location);
        std::lock_guard<std::mutex> g(lock);
        devices.push_back(e);
    }
    void removeAt(size_t i)
    {
        std::lock_guard<std::mutex> g(lock);
        devices.erase(devices.begin() + long(i));
    }
    // Static so that it fits a plain function pointer; ctx carries the bus. Devices beyond the
    // capacity are left out without an error.
    static int enumerate(usb_device_entry* out, int capacity, int* count, void* ctx)
    {
        auto* bus = static_cast<FakeBus*>(ctx);
        std::lock_guard<std::mutex> g(bus->lock);
        *count = 0;
        for (const auto& d : bus->devices)
            if (*count < capacity)
                out[(*count)++] = d;
        return 0;
    }
};

class UsbSeam : public ::testing::Test {
protected:
    void SetUp() override { usb_set_enumerator(FakeBus::enumerate, &bus, 20); }
    // Takes the fake out before the fixture's bus is destroyed, so the enumerator keeps no pointer
    // to it.
    void TearDown() override { usb_set_enumerator(nullptr, nullptr, 0); }
    FakeBus bus;
};

TEST_F(UsbSeam, ListingFiltersByIdRangesAndSerialPattern)
{
    bus.add(0x1781, 0x0C45, "U0001", "1-1");
    bus.add(0x1781, 0x0C4D, "U0002", "1-2");
    bus.add(0x1781, 0x0C44, "F0003", "1-3");  // the FTDI bridge: outside the range
    bus.add(0x1782, 0x0C45, "X0004", "1-4");  // another vendor
    char strings[8][128];
    int count = -1;
    // Both ends of a range are included: 0x0C45 and 0x0C4D are listed, while 0x0C44 falls just
    // below.
    ASSERT_EQ(usbuniv_list_devices(nullptr, strings, 8, &count, "", "", 0x1781, 0x1781, 0x0C45,
                                   0x0C4D),
              0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(strings[0], "USBU/U0001/1781/0c45");
    EXPECT_STREQ(strings[1], "USBU/U0002/1781/0c4d");

    ASSERT_EQ(usbuniv_list_devices(nullptr, strings, 8, &count, "ignored", "", 0, 0, 0, 0), 0);
    EXPECT_EQ(count, 4);  // 0,0 ranges accept any id; the first pattern never excludes

    ASSERT_EQ(usbuniv_list_devices(nullptr, strings, 8, &count, "", "U??02", 0, 0, 0, 0), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(strings[0], "USBU/U0002/1781/0c4d");
}

TEST_F(UsbSeam, ListingStopsAtCapacity)
{
    for (int i = 0; i < 300; ++i) {
        char serial[16], location[16];
        snprintf(serial, sizeof serial, "S%04d", i);
        snprintf(location, sizeof location, "1-%d", i);
        // The remainder keeps the product ids within 0x0C45 to 0x0C4D, so all 300 devices match
        // and only the capacity limits the result. Entry 254 has remainder 2, hence 0c47 below.
        bus.add(0x1781, uint16_t(0x0C45 + i % 9), serial, location);
    }
    static char strings[255][128];
    int count = 0;
    ASSERT_EQ(usbuniv_list_devices(nullptr, strings, 255, &count, "", "", 0x1781, 0x1781, 0x0C45,
                                   0x0C4D),
              0);
    EXPECT_EQ(count, 255);
    EXPECT_STREQ(strings[254], "USBU/S0254/1781/0c47");
}

using vvtest::CallbackLog;

TEST_F(UsbSeam, WatcherReportsArrivalAndRemoval)
{
    bus.add(0x1781, 0x0C45, "U0001", "1-1");
    CallbackLog log;
    usb_event_reg_t record;
    ASSERT_EQ(usb_register(&record, CallbackLog::callback, &log), 0);

    bus.add(0x1781, 0x0C46, "U0002", "1-2");
    // Returns the number of callbacks so far. One change may cause several, so the checks ask for
    // more than before and not for an exact count.
    int afterArrival = log.waitBeyond(0);
    EXPECT_GE(afterArrival, 1);

    bus.removeAt(0);
    // Waiting beyond the earlier count keeps the arrival's callbacks from passing as the
    // removal's.
    EXPECT_GT(log.waitBeyond(afterArrival), afterArrival);

    ASSERT_EQ(usb_deregister(&record), 0);
    // Taken only after deregistering has returned, so callbacks up to that point are included and
    // any later one would change the count.
    int final = log.now();
    bus.add(0x1781, 0x0C47, "U0003", "1-3");  // nobody listens any more
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.now(), final);
    EXPECT_EQ(record.running.load(), 0);
}

TEST(UsbWatcher, StartsAndStopsOnTheRealBus)
{
    // Whatever the machine offers (hot-plug, polling, or no USB access at
    // all), registering succeeds and deregistering returns.
    CallbackLog log;
    usb_event_reg_t record;
    ASSERT_EQ(usb_register(&record, CallbackLog::callback, &log), 0);
    EXPECT_EQ(usb_deregister(&record), 0);
    EXPECT_EQ(usb_deregister(&record), 0);  // twice is harmless
}

} // namespace
