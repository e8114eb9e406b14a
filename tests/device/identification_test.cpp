// The identification chain fed frames directly (the try counts each rule
// leaves are checked against the emulator in identify_emulator_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "device/z29_comm.h"
#include "device/zpf_comm.h"
#include "device/zrw_comm.h"
#include "device/zxx_comm.h"

namespace {

std::unique_ptr<ZXX_frame> make_frame(uint16_t id, const std::string& data)
{
    auto f = std::make_unique<ZXX_frame>();
    memcpy(f->magic, "ZUVA", 4);
    f->id = id;
    f->length = uint16_t(data.size() + 1);
    memcpy(f->data, data.data(), data.size());
    return f;
}

struct Case {
    uint16_t frame_id;
    std::string serial;
    int identified;
    uint32_t model;
};

TEST(Identification, EveryReachableRuleGivesItsModel)
{
    const Case cases[] = {
        {9007, "O71-0001", 1, 26}, {9007, "K97-0001", 1, 24}, {9007, "KES-485C", 1, 72},
        {9007, "KES-485", 1, 24},  // not the whole adapter text: still Z97
        {9007, "G", 1, 20},        {9007, "J", 1, 21},        {9007, "L", 1, 23},
        {9007, "I", 1, 18},        {9007, "H", 1, 17},        {9007, "M", 1, 16},
        {9007, "F", 1, 15},        {9007, "E", 1, 14},        {9007, "D", 1, 13},
        {9007, "C", 1, 12},        {9007, "B", 1, 11},        {9007, "8", 1, 9},
        {9007, "7", 1, 8},         {9007, "6", 1, 6},         {9007, "A", 1, 10},
        {9007, "5", 1, 5},         {9007, "2", 1, 4},         {9007, "X", 1, 3},
        {9007, std::string(8, '\0'), 1, 3},  // empty serial text
        {9007, "", 1, 3},                    // no data at all
        {2001, "", 1, 2},          {2109, "", 1, 1},
        {9010, "O71", 0, 0},       {48788, std::string("\1\0\0\0", 4), 0, 0},
    };
    for (const Case& c : cases) {
        auto f = make_frame(c.frame_id, c.serial);
        uint32_t model = 999;
        EXPECT_EQ(ZPF_test_probe(0, f.get(), &model, 0), c.identified)
            << c.frame_id << " '" << c.serial << "'";
        EXPECT_EQ(model, c.model) << c.frame_id << " '" << c.serial << "'";
    }
}

TEST(Identification, ShadowedRulesAcceptNothingInTheChain)
{
    // Z81 and Z62 take "K" on their own, but Z97 is tried first.
    auto f = make_frame(9007, "K1234567");
    uint32_t model = 0;
    EXPECT_EQ(Z81_test_probe(0, f.get(), &model, 0), 1);
    EXPECT_EQ(model, 22u);
    EXPECT_EQ(Z62_test_probe(0, f.get(), &model, 0), 1);
    EXPECT_EQ(model, 22u);
    EXPECT_EQ(ZPF_test_probe(0, f.get(), &model, 0), 1);
    EXPECT_EQ(model, 24u);
}

TEST(Identification, SeparateRuleIsOutsideTheChain)
{
    auto f = make_frame(48788, std::string("\1\0\0\0", 4));
    uint32_t model = 0;
    EXPECT_EQ(ZRW_test_probe(0, f.get(), &model), 1);
    EXPECT_EQ(model, 255u);
    auto other = make_frame(48788, std::string("\2\0\0\0", 4));
    EXPECT_EQ(ZRW_test_probe(0, other.get(), &model), 0);
}

TEST(Identification, ProbesNeedAnOpenConnection)
{
    // Not started / no such connection: every probe fails without sending.
    for (uint32_t n = 0; n < 4; ++n)
        EXPECT_LT(ZPF_probe(5, n), 0) << n;
    EXPECT_EQ(ZPF_probe(5, 4), 0);  // attempts 4 and 5 send nothing
    EXPECT_EQ(ZPF_probe(5, 5), 0);
    EXPECT_EQ(Z89_probe(5), 0);      // a model without a probe
}

}  // namespace
