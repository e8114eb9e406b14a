// The Z47 and Z83 probes against the emulator posing as each: the command
// tables, the conversions, the parameter write, the events and the two
// energy calibrations.

#include "tests/protocols/model_fixture.h"

#include <cmath>
#include <limits>

#include "protocols/z47_protocol.h"
#include "protocols/z83_protocol.h"

using namespace vvtest;

namespace {

// The pose selects which probe the emulator plays, and the fixed version string is what the
// firmware version checks below expect back.
vemu::Config probeConfig(vemu::Pose pose)
{
    vemu::Config config = quietLogger();
    config.pose = pose;
    config.firmwareVersion = "P1.07";
    return config;
}

} // namespace

class Z47Probe : public ModelFixture {
protected:
    // Starting with the probe's pose must lead to its model id; the protocol object is created and
    // registered only after that has succeeded.
    void SetUp() override { startWith(probeConfig(vemu::Pose::Z47), kZ47ModelId, z47); }
    std::shared_ptr<Z47Protocol> z47;
};

class Z83Probe : public ModelFixture {
protected:
    void SetUp() override { startWith(probeConfig(vemu::Pose::Z83), kZ83ModelId, z83); }
    std::shared_ptr<Z83Protocol> z83;
};

// Runs each row of the table through its descriptor. The tests that follow cover the conversions
// and buffer rules that lie above the table.
TEST_F(Z47Probe, SweepThroughEveryDescriptor) { sweep(Z47_commands); }
TEST_F(Z83Probe, SweepThroughEveryDescriptor) { sweep(Z83_commands); }

TEST_F(Z47Probe, WrappersCarryTheirArguments)
{
    EXPECT_EQ(z47->type(), 1);
    EXPECT_EQ(z47->getFwVersion(), "P1.07");
    // The mask leaves 0x2345, and the flag travels as a 16-bit 1 after it.
    ASSERT_TRUE(z47->startMeas(0x12345 & 0xFFFF, true));
    EXPECT_EQ(lastReceived(1019).data, (Bytes().put<uint16_t>(0x2345).put<uint16_t>(1).data));
    ASSERT_TRUE(z47->backlightTest(-2));
    // The level goes out as one signed byte, so -2 becomes 0xFE.
    EXPECT_EQ(lastReceived(1110).data, std::vector<uint8_t>{0xFE});

    Z47_param params;
    for (int i = 0; i < 44; ++i)
        params.bytes[i] = uint8_t(3 * i + 1);
    ASSERT_TRUE(z47->setParams(params));
    Z47_param back;
    ASSERT_TRUE(z47->getParams(back));
    EXPECT_EQ(0, std::memcmp(back.bytes, params.bytes, 44));

    // One reply with four signed 16-bit values; the first is negative so that an unsigned reading
    // would show.
    emu->injectFault(replyWith(1113, Bytes().put<int16_t>(-5).put<int16_t>(6).put<int16_t>(7).put<int16_t>(8).data, 1));
    short v[4] = {};
    ASSERT_TRUE(z47->get4Voltage(v[0], v[1], v[2], v[3]));
    EXPECT_EQ(v[0], -5);
    EXPECT_EQ(v[3], 8);
    emu->injectFault(errorStatus(1113));
    EXPECT_FALSE(z47->get4Voltage(v[0], v[1], v[2], v[3]));
    EXPECT_EQ(v[0], -5);   // nothing written on failure

    // The temperature is in tenths of a degree, so 253 becomes 25.3. The other 8 bytes of the
    // reply are not used here.
    emu->injectFault(replyWith(1115, Bytes().put<uint16_t>(253).zeros(8).data, 1));
    float t = 0;
    ASSERT_TRUE(z47->getTemperature(t));
    EXPECT_FLOAT_EQ(t, 25.3f);
}

TEST_F(Z47Probe, ButtonTestEchoesIntoTheCallersBuffer)
{
    const char out[5] = {'a', 'b', 'c', 'd', 'e'};
    char in[8];
    // Prefilled with a non-zero byte, so that the 0 found behind the echo proves that the call
    // cleared the buffer.
    std::memset(in, 0x55, sizeof in);
    int capacity = 8;
    EXPECT_EQ(Z47_Button_Test(conn(), out, 5, in, &capacity, 1), 0);
    EXPECT_EQ(std::string(in, 5), "abcde");
    EXPECT_EQ(in[5], 0);   // zeroed before the call
    // The capacity keeps the size of the buffer and is not replaced by the 5 bytes received.
    EXPECT_EQ(capacity, 8);
    // Negative or oversize request lengths are refused before anything is built.
    EXPECT_EQ(Z47_Button_Test(conn(), out, -1, in, &capacity, 1), ctab::kRefused);
    EXPECT_EQ(Z47_Button_Test(conn(), out, 70000, in, &capacity, 1), ctab::kRefused);
    // Only the first call reached the emulator; the two refused ones sent nothing.
    EXPECT_EQ(emu->countReceived(1104), 1u);
}

TEST_F(Z47Probe, SpectrumEventEndToEnd)
{
    QSignalSpy spy(z47.get(), &Z47Protocol::spectrumData);
    Bytes e;
    // The header adds up to 40 bytes and the 256 counts to 512, so a full frame has 552 bytes and
    // the short one sent first has 551.
    e.zeros(4).put<uint32_t>(77).zeros(8).put<int32_t>(-3).put<int32_t>(5000).put<uint32_t>(999).zeros(12);
    for (int i = 0; i < 256; ++i)
        e.put<uint16_t>(uint16_t(i * 3));
    // A short frame is dropped, the full one arrives.
    emu->sendEvent(2020, std::vector<uint8_t>(e.data.begin(), e.data.begin() + 551));
    // An event with another id must not raise the spectrum signal either.
    emu->sendEvent(2030, {1, 2});
    ASSERT_TRUE(sendEventAndWait(2020, e.data, [&] { return spy.count() > 0; }));
    ASSERT_EQ(spy.count(), 1);
    auto s = spy.at(0).at(0).value<std::shared_ptr<Spectrum>>();
    EXPECT_EQ(s->channels(), 256);
    EXPECT_EQ(s->data().at(255), 765);
    // The live time is sent as a signed 32-bit value and must keep its sign when widened, so -3
    // reads back as -3 and not as a large positive number.
    EXPECT_EQ(qint64(s->liveTime()), -3);
    EXPECT_EQ(s->clockTime(), 5000u);
    EXPECT_EQ(s->totalCount(), 999u);
    EXPECT_EQ(s->sequenceNumber(), 77u);
}

TEST_F(Z83Probe, ParameterWriteSendsTheSecondHalfThenZeros)
{
    Z83_param_all block;
    // The bytes run from 1 to 128 and contain no 0, so the zeros at the end of the second frame
    // cannot be mistaken for data.
    for (int i = 0; i < 128; ++i)
        block.bytes[i] = uint8_t(i + 1);
    ASSERT_TRUE(z83->setParams(block));
    const auto first = lastReceived(1021).data;
    const auto second = lastReceived(1022).data;
    // The first command carries the full 128 bytes. The second repeats bytes 64 to 127 at its
    // start and fills its other 64 bytes with zeros, so the upper half travels twice.
    EXPECT_EQ(first, std::vector<uint8_t>(block.bytes, block.bytes + 128));
    ASSERT_EQ(second.size(), 128u);
    EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 64),
              std::vector<uint8_t>(block.bytes + 64, block.bytes + 128));
    EXPECT_EQ(std::count(second.begin() + 64, second.end(), 0), 64);
    Z83_param_all back;
    ASSERT_TRUE(z83->getParams(back));
    EXPECT_EQ(0, std::memcmp(back.bytes, block.bytes, 128));

    // A refused first half sends no second half.
    emu->clearReceived();
    emu->injectFault(errorStatus(1021));
    EXPECT_FALSE(z83->setParams(block));
    EXPECT_EQ(emu->countReceived(1022), 0u);
}

TEST_F(Z83Probe, ReadingsAreConverted)
{
    struct Case {
        uint16_t id;
        std::vector<uint8_t> raw;
        std::function<bool(float&)> read;
        double expected;
    };
    // Each case gives a raw reply and the value expected from it. The offset is relative to the
    // reference, (1192 - 1000) x 75.9375 / 8192, about 1.78; the gain code is 4096 above its
    // reference 100, giving 1 + 4096 / 131072 = 1.03125; the high voltage is 1000 x 0.9565 + 13.1
    // = 969.6; and the temperature is in tenths, 215 for 21.5.
    const Case cases[] = {
        {1003, Bytes().put<uint16_t>(1000).data,
         [&](float& v) { unsigned short r; return z83->getOffsetADC0(1192, r, v); }, 192 * 75.9375 / 8192},
        {1005, Bytes().put<int32_t>(4096 + 100).data,
         [&](float& v) { int r; return z83->getGainADC0(100, r, v); }, 1.03125},
        {1010, Bytes().put<uint16_t>(1000).data,
         [&](float& v) { unsigned short r; return z83->getHighVoltage(r, v); }, 1000 * 0.9565 + 13.1},
        {1008, Bytes().put<uint16_t>(2048).data,
         [&](float& v) { unsigned short r; return Z83_Get_LLDiscr(conn(), &r, &v, 1) == 0; }, 1215},
        {1013, Bytes().put<uint16_t>(32768).data,
         [&](float& v) { unsigned short r; return Z83_Get_ADC0(conn(), &r, &v, 1) == 0; }, 1215},
        {1017, Bytes().put<uint16_t>(215).data, [&](float& v) { return z83->getTemperature(v); }, 21.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        emu->injectFault(replyWith(c.id, c.raw, 1));
        // A value of -1 is none of the expected results, so it tells whether the call wrote its
        // output.
        float value = -1;
        ASSERT_TRUE(c.read(value));
        EXPECT_NEAR(value, c.expected, 1e-3);
        // After a failure the converted value is not written.
        emu->injectFault(errorStatus(c.id));
        value = -1;
        EXPECT_FALSE(c.read(value));
        if (c.id != 1017) {   // a failed temperature's output is not meaningful
            EXPECT_EQ(value, -1);
        }
        // Removes any fault that is still queued, so that it cannot reach the next case.
        emu->clearFaults();
    }
}

TEST_F(Z83Probe, ThreeVoltagesAreZeroAfterAFailure)
{
    // The three values have different scales: 1024 gives about 2008 for the first and 4.86 for the
    // third, and 512 gives 2.43 for the second.
    emu->injectFault(replyWith(1018, Bytes().put<uint16_t>(1024).put<uint16_t>(512).put<uint16_t>(1024).data, 1));
    float a = 0, b = 0, c = 0;
    ASSERT_TRUE(z83->get3Voltage(a, b, c));
    EXPECT_NEAR(a, 2430 / 1.21, 1e-2);
    EXPECT_NEAR(b, 2.43, 1e-4);
    EXPECT_NEAR(c, 4.86, 1e-4);
    emu->injectFault(errorStatus(1018));
    // A null output pointer is allowed and skipped. Unlike the single readings above, the outputs
    // that were passed are set to 0 on failure, so the earlier values do not survive.
    EXPECT_EQ(Z83_Get_3_Voltage(conn(), &a, &b, nullptr, 1), 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

TEST_F(Z83Probe, LookupTableAndMeasurement)
{
    unsigned char table[512];
    for (int i = 0; i < 512; ++i)
        table[i] = uint8_t(i);
    unsigned short answer = 0;
    ASSERT_TRUE(z83->sendLUT(7, table, answer));
    const auto sent = lastReceived(1027);
    ASSERT_EQ(sent.data.size(), 514u);
    EXPECT_EQ(sent.data[0], 7);
    // A 2-byte header comes before the table, so entry 300 lies at offset 302; its value is 300 -
    // 256 = 44.
    EXPECT_EQ(sent.data[2 + 300], uint8_t(300));
    // The answer is the sum of the table: 0 to 255 add up to 32640, and twice that is 65280 = 255
    // x 256, which still fits in 16 bits.
    EXPECT_EQ(answer, uint16_t(255 * 256));   // the probe's checksum
    // Here the word holds the timeout, 10000 ms for the long transfer.
    EXPECT_EQ(lastReceived(1027).word, 10000);
    // A null table is accepted and sent as 512 zeros.
    ASSERT_TRUE(z83->sendLUT(8, nullptr, answer));
    const auto zeros = lastReceived(1027).data;
    EXPECT_EQ(std::count(zeros.begin() + 2, zeros.end(), 0), 512);

    emu->clearReceived();
    ASSERT_TRUE(z83->startMeas(3));
    const auto all = emu->received();
    // One startMeas() makes two requests, 1026 and then 1019, and the order matters: the second is
    // sent only after the first was accepted.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, 1026);
    EXPECT_EQ(all[1].id, 1019);
    emu->injectFault(errorStatus(1026));
    EXPECT_FALSE(z83->startMeas(3));
    // The count is still the 1 from the successful start, so the failed one never got to 1019.
    EXPECT_EQ(emu->countReceived(1019), 1u);
    EXPECT_EQ(z83->getFWVersion(), "P1.07");
}

TEST_F(Z83Probe, EventsEndToEnd)
{
    QSignalSpy spectra(z83.get(), &Z83Protocol::spectrumData);
    QSignalSpy totals(z83.get(), &Z83Protocol::gmNeutData);
    // Builds a frame with a 22-byte header that announces n channels and is followed by
    // extraCounts real ones. Keeping the two apart allows a frame that promises 4 channels but
    // holds 3.
    auto spectrum = [](int16_t n, int16_t sequence, int extraCounts) {
        Bytes e;
        e.put<int32_t>(-10).put<int32_t>(20).put<uint32_t>(30).put<int16_t>(n).put<int16_t>(845).zeros(4).put<int16_t>(sequence);
        for (int i = 0; i < extraCounts; ++i)
            e.put<uint16_t>(uint16_t(100 + i));
        return e.data;
    };
    emu->sendEvent(2020, spectrum(4, -2, 3));   // shorter than its channels: dropped
    emu->sendEvent(2020, spectrum(0, 1, 0));
    emu->sendEvent(2020, spectrum(-5, 2, 0));   // negative count: empty
    // Of the four spectrum frames the first is dropped, so the wait ends at three: the two empty
    // ones and this one, in the order they were sent.
    ASSERT_TRUE(sendEventAndWait(2020, spectrum(4, -2, 4), [&] { return spectra.count() >= 3; }));
    ASSERT_TRUE(sendEventAndWait(2031, {1, 2, 3, 4}, [&] { return totals.count() == 1; }));
    ASSERT_EQ(spectra.count(), 3);
    auto s0 = spectra.at(0).at(0).value<std::shared_ptr<Spectrum>>();
    auto s1 = spectra.at(1).at(0).value<std::shared_ptr<Spectrum>>();
    auto s2 = spectra.at(2).at(0).value<std::shared_ptr<Spectrum>>();
    EXPECT_EQ(s0->channels(), 0);
    EXPECT_EQ(s1->channels(), 0);
    EXPECT_EQ(s2->channels(), 4);
    EXPECT_EQ(s2->data().at(3), 103);
    EXPECT_EQ(qint64(s2->liveTime()), -10);
    // The sequence number is a signed 16-bit field in the frame, and its sign is extended to 32
    // bits, so -2 becomes 0xFFFFFFFE.
    EXPECT_EQ(s2->sequenceNumber(), 0xFFFFFFFEu);
    // The width is sent in hundredths: 845 is 8.45.
    EXPECT_FLOAT_EQ(s2->fwhmCs137(), 8.45f);
    auto gm = totals.at(0).at(0).value<std::shared_ptr<Z83_gm_neut_total>>();
    EXPECT_EQ(gm->bytes[3], 4);
}

TEST(Z47EnergyCalib, Cases)
{
    int hv = 900, changed = -1;
    // Target and measured peak are equal, so the ratio is 1, the voltage stays and the flag is
    // cleared.
    EXPECT_EQ(Z47_Energy_Calib(-1, 100, 0, 100, 0, 0, &hv, &changed), 0);
    EXPECT_EQ(hv, 900);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(Z47_Energy_Calib(-1, 110, 0, 100, 0, 0, &hv, &changed), 0);
    // A ratio of 1.1 to the power 0.1237 is about 1.0119, so 900 becomes 910.7 and is rounded to
    // 911. Adding 0.5 before the cast does the rounding.
    EXPECT_EQ(hv, int(900 * std::pow(double(110.0f / 100.0f), 0.1237) + 0.5));
    EXPECT_EQ(changed, 1);
    // Degenerate: the peak at channel 0, a negative ratio, NaN. Nothing changes.
    for (float m1 : {0.0f, -50.0f, std::numeric_limits<float>::quiet_NaN()}) {
        hv = 900;
        // Set to -1 before each call to show that a degenerate input leaves even the flag alone,
        // where a successful call writes 0 or 1.
        changed = -1;
        EXPECT_EQ(Z47_Energy_Calib(-1, 110, 0, m1, 0, 0, &hv, &changed), kZ47CalibDegenerate);
        EXPECT_EQ(hv, 900);
        EXPECT_EQ(changed, -1);
    }
}

// Gain and offset at their references (gain factor 1, offset 0) and peaks at
// t / G: the new gain factor is G and the new offset about 0, so the gain
// code is gainRef + trunc((G - 1) x 131071).
struct Z83Calib {
    int hv = 1000, offset = 500, gain = 0, changed = -1;
    int call(float G, int gainRef, int channels = 1024, float t2 = 600)
    {
        // Sets just the gain. Voltage, offset and flag keep what the previous call left in them,
        // so use a new object for each case.
        gain = gainRef;
        const float t1 = 300;
        return Z83_energy_calib(-1, t1, t2, t1 / G, t2 / G, channels, 500, gainRef, kZ83CalibExponent, &hv,
                                &offset, &gain, &changed);
    }
};

TEST(Z83EnergyCalib, GainCodeDecidesBetweenGainAndHighVoltage)
{
    // Half a code above 8191 lets the truncation give 8191 even when float rounding moves the
    // product slightly either way.
    const float G = float(1 + 8191.5 / 131071);
    Z83Calib inRange;
    // With reference 0 the new gain code is 8191, the highest the test expects to be accepted, so
    // the voltage is not touched.
    ASSERT_EQ(inRange.call(G, 0), 0);
    EXPECT_EQ(inRange.gain, 8191);
    EXPECT_NEAR(inRange.offset, 500, 1);
    EXPECT_EQ(inRange.hv, 1000);
    EXPECT_EQ(inRange.changed, 0);

    // Follows the calibration's arithmetic: the code 1000 becomes 1000 x 0.9565 + 12.6 = 969.1
    // volts, is scaled by B to the exponent, and is turned back into a code.
    auto expectedHv = [](double B) {
        const double V = 1000 * 0.9565 + 12.6;
        return (float(V * std::pow(B, double(kZ83CalibExponent))) - 12.6) / 0.9565;
    };
    Z83Calib above;   // code 8192: B = G + 0.02
    // A reference one higher gives 1 + 8191 = 8192 and tips the decision: gain and offset keep
    // their values and the voltage changes instead.
    ASSERT_EQ(above.call(G, 1), 0);
    EXPECT_EQ(above.changed, 1);
    EXPECT_EQ(above.gain, 1);
    EXPECT_EQ(above.offset, 500);
    EXPECT_NEAR(above.hv, expectedHv(G + 0.02), 1.0);

    Z83Calib far;     // code 9216: B = G
    // The code is 1025 + 8191 = 9216. This far above the limit the extra 0.02 is no longer added
    // to the ratio.
    ASSERT_EQ(far.call(G, 1025), 0);
    EXPECT_EQ(far.changed, 1);
    EXPECT_NEAR(far.hv, expectedHv(G), 1.0);
    // The two voltages must differ by more than 1, because the tolerance of 1.0 in each check
    // alone might not tell the two formulas apart.
    EXPECT_GT(above.hv - far.hv, 1);
}

TEST(Z83EnergyCalib, DegenerateInputChangesNothing)
{
    struct Case {
        const char* what;
        // With no channels there is no scale to work on. A second target of 300 equals the fixed
        // first one, so the two peaks have no distance from which to derive a gain.
        int channels;
        float t2;
    } cases[] = {{"no channels", 0, 600}, {"equal targets", 1024, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Z83Calib calib;
        EXPECT_EQ(calib.call(1.05f, 0, c.channels, c.t2), kZ83CalibDegenerate);
        EXPECT_EQ(calib.hv, 1000);
        EXPECT_EQ(calib.offset, 500);
        EXPECT_EQ(calib.gain, 0);
        // The flag is not written either, so a caller has to look at the return value before
        // reading it.
        EXPECT_EQ(calib.changed, -1);
    }
    // Peaks at channel 0 (X1 + o' = 0).
    int hv = 1000, offset = 500, gain = 0, changed = -1;
    EXPECT_EQ(Z83_energy_calib(-1, 300, 600, 0, 0, 1024, 500, 0, kZ83CalibExponent, &hv, &offset, &gain, &changed),
              kZ83CalibDegenerate);
    // Here both measured peaks are 0, and again the call must return before it writes its outputs.
    EXPECT_EQ(changed, -1);
}
