// Bluetooth: the inquiry's result list and thread (with stand-in stack
// operations), the address parsing, and clean failure without a radio.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/bt_inq_thread.h"
#include "device/bt_ms.h"
#include "device/comm.h"

namespace {

constexpr uint32_t kFamily = 0xffe050;

TEST(BtResults, FilterMergeAndLimits)
{
    static bt_inquiry_rec r;
    r.count = 0;
    r.class_filter = kFamily;
    EXPECT_EQ(add_result(&r, "00:11:22:33:44:55", 0xffe051, "Other", 0), -1);  // not the family
    EXPECT_EQ(add_result(&r, "00:11:22:33:44:55", 0, "Nameless", 0), -1);       // class 0, new
    ASSERT_EQ(add_result(&r, "00:11:22:33:44:55", kFamily, "Z71 one", 0), 0);
    ASSERT_EQ(add_result(&r, "00:11:22:33:44:66", kFamily, nullptr, 0), 1);

    // Found again: one entry, the newer name, the class kept when 0 is reported.
    EXPECT_EQ(add_result(&r, "00:11:22:33:44:55", 0, "Z71 renamed", 7), 0);
    EXPECT_EQ(r.count, 2);
    EXPECT_STREQ(r.results[0].name, "Z71 renamed");
    EXPECT_EQ(r.results[0].device_class, kFamily);
    EXPECT_EQ(r.results[0].value, 7);
    EXPECT_EQ(add_result(&r, "00:11:22:33:44:66", kFamily, nullptr, 0), 1);
    EXPECT_STREQ(r.results[1].name, "");  // no name given: none kept

    r.class_filter = 0;  // no filter: any non-zero class
    r.count = 0;
    for (int i = 0; i < BT_INQUIRY_MAX_RESULTS; ++i)
        ASSERT_EQ(add_result(&r, std::to_string(i).c_str(), 1 + uint32_t(i), nullptr, 0), i);
    EXPECT_EQ(add_result(&r, "one too many", 5, nullptr, 0), -1);
    EXPECT_EQ(r.count, BT_INQUIRY_MAX_RESULTS);
}

// Stand-in stack: a scripted list of devices, one per loop call; a cancel
// ends a loop that waits for it.
struct Script {
    std::vector<std::tuple<std::string, uint32_t, std::string>> devices;
    bool blockAtEnd = false;  // wait for a cancel after the last device
    std::mutex lock;
    std::condition_variable cv;
    bool cancelled = false;
    size_t next = 0;
    bool shut = false;
};
Script* g_script = nullptr;

int fakeInit(bt_inquiry_rec* r)
{
    r->lookup = nullptr;
    return 0;
}
int fakeStart(bt_inquiry_rec* r)
{
    r->lookup = g_script;
    return 0;
}
int fakeLoop(bt_inquiry_rec* r, char* address, uint32_t* cls, char* name)
{
    auto* s = static_cast<Script*>(r->lookup);
    std::unique_lock<std::mutex> l(s->lock);
    if (s->next < s->devices.size()) {
        auto& [a, c, n] = s->devices[s->next++];
        snprintf(address, 20, "%s", a.c_str());
        *cls = c;
        snprintf(name, 64, "%s", n.c_str());
        return 1;
    }
    if (s->blockAtEnd)
        s->cv.wait(l, [&] { return s->cancelled; });
    return 0;
}
int fakeShut(bt_inquiry_rec* r)
{
    auto* s = static_cast<Script*>(r->lookup);
    if (s)
        s->shut = true;
    r->lookup = nullptr;
    return 0;
}
int fakeCancel(bt_inquiry_rec*)
{
    std::lock_guard<std::mutex> g(g_script->lock);
    g_script->cancelled = true;
    g_script->cv.notify_all();
    return 0;
}
const bt_inquiry_ops kFakeOps = {fakeInit, fakeStart, fakeLoop, fakeShut, fakeCancel};

struct Reports {
    std::mutex lock;
    std::vector<int> counts;
    std::vector<std::string> lastNames;
    static void callback(const comm_bt_inquiry_result_t* e, int count, int done, void* ctx)
    {
        auto* r = static_cast<Reports*>(ctx);
        std::lock_guard<std::mutex> g(r->lock);
        EXPECT_EQ(done, 1);
        r->counts.push_back(count);
        r->lastNames.clear();
        for (int i = 0; i < count; ++i)
            r->lastNames.push_back(e[i].name);
    }
};

TEST(BtInquiry, ThreadReportsEachFamilyDeviceAndEndsWithAFinalCall)
{
    Script script;
    script.devices = {{"00:00:00:00:00:01", kFamily, "Z71 A"},
                      {"00:00:00:00:00:02", 0x5a020c, "Phone"},
                      {"00:00:00:00:00:01", kFamily, "Z71 A2"}};
    g_script = &script;
    Reports reports;
    static bt_inquiry_rec rec;
    ASSERT_EQ(bt_inquiry_begin(&rec, &kFakeOps, Reports::callback, kFamily, &reports), 0);
    static comm_bt_inquiry_result_t results[BT_INQUIRY_MAX_RESULTS];
    int count = -1;
    ASSERT_EQ(bt_inquiry_wait(&rec, results, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(results[0].address, "00:00:00:00:00:01");
    EXPECT_STREQ(results[0].name, "Z71 A2");
    EXPECT_EQ(reports.counts, (std::vector<int>{1, 1, 1, 1}));  // three devices, then the end
    EXPECT_TRUE(script.shut);
}

TEST(BtInquiry, CancelEndsARunningInquiryAndCancellingNothingIsHarmless)
{
    static bt_inquiry_rec rec;
    EXPECT_EQ(bt_inquiry_end(&rec), 0);  // never started

    Script script;
    script.devices = {{"00:00:00:00:00:09", kFamily, "Z71 B"}};
    script.blockAtEnd = true;
    g_script = &script;
    Reports reports;
    ASSERT_EQ(bt_inquiry_begin(&rec, &kFakeOps, Reports::callback, kFamily, &reports), 0);
    EXPECT_EQ(bt_inquiry_end(&rec), 0);
    EXPECT_TRUE(script.cancelled);
    EXPECT_TRUE(script.shut);
    EXPECT_EQ(bt_inquiry_end(&rec), 0);  // again: nothing left to end
}

TEST(BtAddress, ParsedAsOneHexNumber)
{
    EXPECT_EQ(bt_ms_parse_address("00:11:22:AA:bb:CC"), 0x001122AABBCCull);
    EXPECT_EQ(bt_ms_parse_address("(00-11-22-33-44-55)"), 0x001122334455ull);
    EXPECT_EQ(bt_ms_parse_address("xyz"), 0ull);
}

TEST(BtTransport, ConnectWithoutReachableDeviceFailsCleanly)
{
    // With no adapter (or no kernel support) the socket cannot even be made;
    // with one, nothing answers at this address within the time-out.
    void* ctx = nullptr;
    ASSERT_EQ(bt_ms_init(&ctx), 0);
    ASSERT_EQ(bt_ms_set_params(ctx, 1, "00:00:00:00:00:01", 1, "5926", 1000), 0);
    EXPECT_NE(bt_ms_connect(ctx), 0);
    void* one[1] = {ctx};
    EXPECT_EQ(bt_ms_waitfor(one, 1, 10), -1);  // nothing open to wait on
    uint8_t b[4];
    int n = 4;
    EXPECT_EQ(bt_ms_read(ctx, b, &n), -1);
    EXPECT_EQ(bt_ms_free(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
}

} // namespace
