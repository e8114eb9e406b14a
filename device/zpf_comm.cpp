// Model identification. Each model's rule is one row of a table; the rule
// functions named after the models read their row, and the chain tries
// them in the family's fixed order.
#include "device/zpf_comm.h"

#include <cstring>

#include "device/z29_comm.h"
#include "device/zxx_comm.h"

namespace {

constexpr int kSerialReply = 9007;
constexpr int kSerialCommand = 8007;

enum class Match {
    FirstByte,     // 9007 reply whose serial text starts with `letter`
    AnySerial,     // any 9007 reply
    Adapter485,    // 9007 reply whose serial text starts with "KES-485C"
    K_NotAdapter,  // first byte 'K' but not the adapter's serial
    FrameId,       // a frame with id `frame_id`
};

enum class Tries { Never, Always, OnMatch };

struct rule_def {
    uint32_t model_id;
    Match match;
    char letter;
    int frame_id;
    Tries sets;
    int tries;
};

constexpr char kAdapterSerial[] = "KES-485C";

// The serial text's first byte (0 when the reply carries no text).
uint8_t first_serial_byte(const ZXX_frame* f)
{
    return ZXX_frame_data_length(f) >= 1 ? f->data[0] : 0;
}

bool is_adapter_serial(const ZXX_frame* f)
{
    return ZXX_frame_data_length(f) >= 8 && memcmp(f->data, kAdapterSerial, 8) == 0;
}

int apply_rule(const rule_def& r, int id, const ZXX_frame* f, uint32_t* model_id)
{
    if (model_id)
        *model_id = r.model_id;
    if (r.sets == Tries::Always)
        ZXX_set_cmd_num_try(id, r.tries);
    if (!f)
        return 0;
    bool ok = false;
    switch (r.match) {
    case Match::FirstByte:
        ok = f->id == kSerialReply && first_serial_byte(f) == uint8_t(r.letter);
        break;
    case Match::AnySerial:
        ok = f->id == kSerialReply;
        break;
    case Match::Adapter485:
        ok = f->id == kSerialReply && is_adapter_serial(f);
        break;
    case Match::K_NotAdapter:
        ok = f->id == kSerialReply && first_serial_byte(f) == 'K' && !is_adapter_serial(f);
        break;
    case Match::FrameId:
        ok = f->id == r.frame_id;
        break;
    }
    if (ok && r.sets == Tries::OnMatch)
        ZXX_set_cmd_num_try(id, r.tries);
    return ok ? 1 : 0;
}

// Probes: a command sent without waiting, `repeat` times (the results summed).
struct probe_def {
    int command;  // 0: the model has no probe
    int node;
    int timeout_ms;
    int repeat;
};

int send_probe(const probe_def& p, int id)
{
    int sum = 0;
    for (int i = 0; i < p.repeat; ++i)
        sum += ZXX_send_cmd(id, p.command, p.node, nullptr, 0, nullptr, 0, nullptr, nullptr,
                            nullptr, p.timeout_ms, 0);
    return sum;
}

constexpr probe_def kSerialToNode1_500 = {kSerialCommand, 1, 500, 1};
constexpr probe_def kSerialToNode1_200 = {kSerialCommand, 1, 200, 1};
constexpr probe_def kSerialOnce = {kSerialCommand, 0, 100, 1};  // Z29_get_serial, no wait
constexpr probe_def kSerialTwice = {kSerialCommand, 0, 100, 2};
constexpr probe_def kNoProbe = {0, 0, 0, 0};

}  // namespace

// One rule and one probe per model, in the chain's order. Z81 and Z62 take
// the same "K" serials as Z97, which comes first, so in the chain they never
// accept a frame; they pass the RS-485 adapter's serial over as Z97 does,
// leaving it to Z53.
#define ZPF_MODEL(model, id_, match_, letter_, frame_, sets_, tries_, probe_)                \
    namespace {                                                                              \
    constexpr rule_def k##model##Rule = {id_, Match::match_, letter_, frame_, Tries::sets_,   \
                                         tries_};                                            \
    }                                                                                        \
    int model##_test_probe(int id, const ZXX_frame* frame, uint32_t* model_id, uint32_t)     \
    {                                                                                        \
        return apply_rule(k##model##Rule, id, frame, model_id);                              \
    }                                                                                        \
    int model##_probe(int id) { return send_probe(probe_, id); }

ZPF_MODEL(Z97, ZPF_MODEL_Z97, K_NotAdapter, 'K', 0, Always, 1, kSerialToNode1_500)
ZPF_MODEL(Z71, ZPF_MODEL_Z71, FirstByte, 'O', 0, Always, 8, kSerialToNode1_500)
ZPF_MODEL(Z93, ZPF_MODEL_Z93, FirstByte, 'G', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z46, ZPF_MODEL_Z46, FirstByte, 'J', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z35, ZPF_MODEL_Z35, FirstByte, 'L', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z81, ZPF_MODEL_Z81, K_NotAdapter, 'K', 0, Never, 0, kSerialOnce)
ZPF_MODEL(Z62, ZPF_MODEL_Z62, K_NotAdapter, 'K', 0, Never, 0, kSerialToNode1_200)
ZPF_MODEL(Z53, ZPF_MODEL_Z53, Adapter485, 0, 0, Never, 0, kSerialTwice)
ZPF_MODEL(Z89, ZPF_MODEL_Z89, FirstByte, 'I', 0, Always, 3, kNoProbe)
ZPF_MODEL(Z26, ZPF_MODEL_Z26, FirstByte, 'H', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z74, ZPF_MODEL_Z74, FirstByte, 'M', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z58, ZPF_MODEL_Z58, FirstByte, 'F', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z31, ZPF_MODEL_Z31, FirstByte, 'E', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z95, ZPF_MODEL_Z95, FirstByte, 'D', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z67, ZPF_MODEL_Z67, FirstByte, 'C', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z43, ZPF_MODEL_Z43, FirstByte, 'B', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z86, ZPF_MODEL_Z86, FirstByte, '8', 0, OnMatch, 6, kSerialTwice)
ZPF_MODEL(Z19, ZPF_MODEL_Z19, FirstByte, '7', 0, Never, 0, kSerialTwice)
ZPF_MODEL(Z75, ZPF_MODEL_Z75, FirstByte, '6', 0, Never, 0, kSerialTwice)
ZPF_MODEL(Z38, ZPF_MODEL_Z38, FirstByte, 'A', 0, Always, 3, kSerialOnce)
ZPF_MODEL(Z91, ZPF_MODEL_Z91, FirstByte, '5', 0, Never, 0, kSerialOnce)
ZPF_MODEL(Z64, ZPF_MODEL_Z64, FirstByte, '2', 0, Never, 0, kSerialOnce)
ZPF_MODEL(Z83, ZPF_MODEL_Z83, FrameId, 0, 2001, Never, 0, (probe_def{1001, 0, 1000, 1}))
ZPF_MODEL(Z47, ZPF_MODEL_Z47, FrameId, 0, 2109, Never, 0, (probe_def{1109, 0, 1000, 1}))

#undef ZPF_MODEL

namespace {
// Z29 (any serial reply) sits between Z64 and Z83.
const ZPF_rule_fn kChain[] = {
    Z97_test_probe, Z71_test_probe, Z93_test_probe, Z46_test_probe, Z35_test_probe,
    Z81_test_probe, Z62_test_probe, Z53_test_probe, Z89_test_probe, Z26_test_probe,
    Z74_test_probe, Z58_test_probe, Z31_test_probe, Z95_test_probe, Z67_test_probe,
    Z43_test_probe, Z86_test_probe, Z19_test_probe, Z75_test_probe, Z38_test_probe,
    Z91_test_probe, Z64_test_probe, Z29_test_probe, Z83_test_probe, Z47_test_probe,
};
}  // namespace

int ZPF_test_probe(int id, const ZXX_frame* frame, uint32_t* model_id, uint32_t attempt)
{
    for (ZPF_rule_fn rule : kChain)
        if (rule(id, frame, model_id, attempt))
            return 1;
    if (model_id)
        *model_id = ZPF_MODEL_NONE;
    return 0;
}

int ZPF_probe(int id, uint32_t attempt)
{
    switch (attempt % 6) {
    case 0:
        return Z62_probe(id);
    case 1:
        return Z29_probe(id);
    case 2:
        return Z47_probe(id);
    case 3:
        return Z83_probe(id);
    default:
        return 0;
    }
}

// Z29's pair uses the same rule table (any 9007 reply, model 3, 3 tries).
namespace {
constexpr rule_def kZ29Rule = {ZPF_MODEL_Z29, Match::AnySerial, 0, 0, Tries::Always, 3};
}

int Z29_test_probe(int id, const ZXX_frame* frame, uint32_t* model_id, uint32_t)
{
    return apply_rule(kZ29Rule, id, frame, model_id);
}
