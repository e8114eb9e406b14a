// Every member's decoders, hooked in bind order, against frames one byte
// shorter than their payload (dropped: nothing read past the data part) and
// frames that hold it exactly (one event, with the member's model id).

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <memory>
#include <vector>

#include "protocols/handheld_members.h"
#include "protocols/zxx_device.h"

namespace {

// Counts the device events posted to the device object, by protocol type.
class Posted : public QObject {
public:
    std::vector<int> types;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == ZXXDeviceEvent::kType) {
            types.push_back(static_cast<ZXXDeviceEvent*>(e)->protocolType());
            return true;   // consumed here: no protocol object is registered
        }
        return false;
    }
};

// A frame of that id whose data part holds `n` bytes of 0xA5, with the
// channel count of a spectrum (when the event has one) at 0.
std::unique_ptr<ZXX_frame> frameOf(int id, int n)
{
    auto f = std::make_unique<ZXX_frame>();
    std::memset(f.get(), 0xA5, sizeof(ZXX_frame));
    f->id = uint16_t(id);
    f->length = uint16_t(n + 1);
    std::memset(f->data, 0, 8);   // kind, channel count (either layout) = 0
    return f;
}

} // namespace

TEST(MemberDecoders, ShortFramesAreDroppedWholeOnesPostedWithTheMembersType)
{
    struct Sizes {
        const char* member;
        std::vector<int> need;   // data bytes each hook takes, in hook order
    };
    const Sizes sizes[] = {
        {"Z35", {126, 8, 50, 4, 8220, 372, 4, 4, 20, 4, 688, 688, 1463, 4, 259, 4}},
        {"Z31", {126, 8, 42, 4, 8220, 364, 4, 4, 20, 638, 676, 1383, 4, 259}},
        {"Z58", {126, 62, 8220, 200, 20, 638, 676, 1383, 4}},
        {"Z46", {126, 62, 8220, 200, 20, 638, 676, 1383, 4}},
        {"Z43", {228, 228, 8, 42, 4, 8220, 356, 4, 4, 20, 638, 4, 12}},
        {"Z93", {1132, 18960, 3792, 1383}},
    };
    ZXXDevice device;
    Posted posted;
    device.installEventFilter(&posted);
    for (size_t m = 0; m < std::size(hh::kMemberHooks); ++m) {
        const hh::MemberHooks& member = hh::kMemberHooks[m];
        SCOPED_TRACE(member.name);
        ASSERT_STREQ(sizes[m].member, member.name);
        ASSERT_EQ(member.hooks.size(), sizes[m].need.size());
        for (size_t i = 0; i < member.hooks.size(); ++i) {
            const evt::Hook& h = member.hooks[i];
            const int need = sizes[m].need[i];
            SCOPED_TRACE(h.eventId);
            posted.types.clear();
            h.handler(1, nullptr, frameOf(h.eventId, need - 1).get(), &device);
            h.handler(1, nullptr, frameOf(h.eventId, 0).get(), &device);
            QCoreApplication::sendPostedEvents(&device, ZXXDeviceEvent::kType);
            EXPECT_TRUE(posted.types.empty());
            h.handler(1, nullptr, frameOf(h.eventId, need).get(), &device);
            QCoreApplication::sendPostedEvents(&device, ZXXDeviceEvent::kType);
            EXPECT_EQ(posted.types, std::vector<int>{member.modelId});
        }
    }
    device.removeEventFilter(&posted);
}
