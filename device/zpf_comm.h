#pragma once
// Model identification: the probe schedule and the chain of every model's
// identification rule, tried in a fixed order on each frame of an
// unidentified connection.
//
// Every model's rule (<model>_test_probe) and probe (<model>_probe) is
// defined in zpf_comm.cpp, the core logger's (Z71_*) included; the common
// model's pair (Z29_*) is in z29_comm.cpp. Command-set files of the models
// must not define them again.

#include <cstdint>

struct ZXX_frame;

// Model ids reported by the rules.
enum {
    ZPF_MODEL_NONE = 0,
    ZPF_MODEL_Z47 = 1,
    ZPF_MODEL_Z83 = 2,
    ZPF_MODEL_Z29 = 3,
    ZPF_MODEL_Z64 = 4,
    ZPF_MODEL_Z91 = 5,
    ZPF_MODEL_Z75 = 6,
    ZPF_MODEL_Z52 = 7,
    ZPF_MODEL_Z19 = 8,
    ZPF_MODEL_Z86 = 9,
    ZPF_MODEL_Z38 = 10,
    ZPF_MODEL_Z43 = 11,
    ZPF_MODEL_Z67 = 12,
    ZPF_MODEL_Z95 = 13,
    ZPF_MODEL_Z31 = 14,
    ZPF_MODEL_Z58 = 15,
    ZPF_MODEL_Z74 = 16,
    ZPF_MODEL_Z26 = 17,
    ZPF_MODEL_Z89 = 18,
    ZPF_MODEL_Z93 = 20,
    ZPF_MODEL_Z46 = 21,
    ZPF_MODEL_Z81 = 22,
    ZPF_MODEL_Z62 = 22,
    ZPF_MODEL_Z35 = 23,
    ZPF_MODEL_Z97 = 24,
    ZPF_MODEL_Z71 = 26,
    ZPF_MODEL_Z53 = 72,
    ZPF_MODEL_ZKB = 254,
    ZPF_MODEL_ZRW = 255,
};

// Rule: writes its model id, returns non-zero when the frame identifies it.
typedef int (*ZPF_rule_fn)(int id, const ZXX_frame* frame, uint32_t* model_id, uint32_t attempt);

// The identification driver handed to ZXX_connect.
int ZPF_probe(int id, uint32_t attempt);
int ZPF_test_probe(int id, const ZXX_frame* frame, uint32_t* model_id, uint32_t attempt);

#define ZPF_DECLARE_MODEL(model)                                                               \
    int model##_test_probe(int id, const ZXX_frame* frame, uint32_t* model_id, uint32_t attempt); \
    int model##_probe(int id);

ZPF_DECLARE_MODEL(Z97)
ZPF_DECLARE_MODEL(Z71)
ZPF_DECLARE_MODEL(Z93)
ZPF_DECLARE_MODEL(Z46)
ZPF_DECLARE_MODEL(Z35)
ZPF_DECLARE_MODEL(Z81)
ZPF_DECLARE_MODEL(Z62)
ZPF_DECLARE_MODEL(Z53)
ZPF_DECLARE_MODEL(Z89)
ZPF_DECLARE_MODEL(Z26)
ZPF_DECLARE_MODEL(Z74)
ZPF_DECLARE_MODEL(Z58)
ZPF_DECLARE_MODEL(Z31)
ZPF_DECLARE_MODEL(Z95)
ZPF_DECLARE_MODEL(Z67)
ZPF_DECLARE_MODEL(Z43)
ZPF_DECLARE_MODEL(Z86)
ZPF_DECLARE_MODEL(Z19)
ZPF_DECLARE_MODEL(Z75)
ZPF_DECLARE_MODEL(Z38)
ZPF_DECLARE_MODEL(Z91)
ZPF_DECLARE_MODEL(Z64)
ZPF_DECLARE_MODEL(Z83)
ZPF_DECLARE_MODEL(Z47)

#undef ZPF_DECLARE_MODEL
