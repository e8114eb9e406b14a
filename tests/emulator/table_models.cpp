#include "tests/emulator/table_models.h"

#include <algorithm>

namespace vemu {

namespace {

using A = RowAct;
constexpr int kAny = kAnyLength;

enum Slot { kNone, kParams, kLut };

const TableModel kZ47 = {"Z47",
                         {
                             {1001, 0, 8, A::Version},
                             {1013, 0, 44, A::Load, kParams},
                             {1016, 0, 0},
                             {1019, 4, 0},
                             {1022, 44, 0, A::Store, kParams},
                             {1026, 0, 0},
                             {1050, 2, 0},
                             {1101, 0, 0},
                             {1104, kAny, 0, A::Echo},
                             {1106, 2, 0},
                             {1107, 2, 0},
                             {1108, 2, 0},
                             {1109, 0, 2},
                             {1110, 1, 0},
                             {1113, 0, 8},
                             {1115, 0, 10},
                             {1116, 0, 2},
                             {1117, 0, 2},
                             {1118, 0, 2},
                         },
                         true};

const TableModel kZ83 = {"Z83",
                         {
                             {1001, 0, 8, A::Version},
                             {1002, kAny, 1, A::Echo},
                             {1003, 0, 2},
                             {1004, 2, 0},
                             {1005, 0, 4},
                             {1006, 2, 0},
                             {1008, 0, 2},
                             {1009, 2, 0},
                             {1010, 0, 2},
                             {1011, 2, 0},
                             {1012, 0, 128, A::Load, kParams},
                             {1013, 0, 2},
                             {1016, 0, 0},
                             {1017, 0, 2},
                             {1018, 0, 6},
                             {1019, 2, 0},
                             // The block's first half with 1021, its second half with 1022.
                             {1021, 128, 0, A::Store, kParams, 0, 128},
                             {1022, 128, 0, A::Store, kParams, 64, 128},
                             {1023, 0, 0},
                             {1025, 0, 0},
                             {1026, 0, 0},
                             {1027, 514, 2, A::LutSum, kLut},
                             {1028, 0, 2, A::Load, kLut},
                             {1032, 2, 0},
                             {1050, 2, 0},
                             {1055, 0, 2},
                             {1056, 0, 2},
                             {1057, 0, 0},
                         },
                         true};

} // namespace

const TableModel* TableModels::modelFor(Pose pose, const std::string&)
{
    if (pose == Pose::Z47)
        return &kZ47;
    if (pose == Pose::Z83)
        return &kZ83;
    return nullptr;
}

std::optional<wire::Frame> TableModels::handle(const wire::Frame& request, const std::string& serial,
                                               const std::string& version, const TableModel& model)
{
    wire::Frame reply;
    reply.word = request.word;
    const auto row = std::find_if(model.rows.begin(), model.rows.end(),
                                  [&](const ModelRow& r) { return r.id == request.id; });
    if (row == model.rows.end()) {
        if (model.silentOnUnknown)
            return std::nullopt;
        reply.id = wire::kErrorReply;
        reply.status = kStatusFailed;
        return reply;
    }
    reply.id = static_cast<uint16_t>(request.id + wire::kReplyOffset);
    if (row->request != kAny && request.data.size() != size_t(row->request)) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    std::vector<uint8_t>& slot = slots_[{request.word, row->slot}];
    switch (row->act) {
    case A::Ack:
        if (row->reply > 0)
            reply.data = replyPattern(row->id, row->reply);
        break;
    case A::Serial:
        wire::Writer(reply.data).text(serial, row->reply);
        break;
    case A::Version:
        wire::Writer(reply.data).text(version, row->reply);
        break;
    case A::Store: {
        const size_t size = row->slotSize ? row->slotSize : request.data.size();
        slot.resize(size, 0);
        const size_t n = std::min(request.data.size(), size - std::min<size_t>(row->offset, size));
        std::copy_n(request.data.begin(), n, slot.begin() + std::ptrdiff_t(row->offset));
        break;
    }
    case A::Load:
        reply.data = slot.empty() ? replyPattern(row->id, row->reply) : slot;
        reply.data.resize(row->reply, 0);
        break;
    case A::Echo:
        reply.data = request.data;
        if (row->reply > 0 && reply.data.size() > row->reply)
            reply.data.resize(row->reply);
        break;
    case A::LutSum: {
        uint16_t sum = 0;
        for (size_t i = 2; i < request.data.size(); ++i)
            sum = uint16_t(sum + request.data[i]);
        reply.data.clear();
        wire::Writer(reply.data).put(sum);
        slot = reply.data;
        break;
    }
    }
    return reply;
}

} // namespace vemu
