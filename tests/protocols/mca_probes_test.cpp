// The Z75 and Z74 MCA probes against the emulator posing as each: command
// tables, partial block writes, the coefficient block in chunks, the FPGA
// flash limits, the spectrum events and the Z74's energy calibration.

#include "tests/protocols/model_fixture.h"

#include <cmath>
#include <limits>

#include "protocols/z74_protocol.h"
#include "protocols/z75_protocol.h"

using namespace vvtest;

class Z75Probe : public ModelFixture {
protected:
    // The serial number decides which model the device object identifies; startWith() then fills
    // z75 with a new protocol object registered with that device.
    void SetUp() override { startWith(posingAs("6HB-0028"), kZ75ModelId, z75); }
    std::shared_ptr<Z75Protocol> z75;
};

class Z74Probe : public ModelFixture {
protected:
    void SetUp() override { startWith(posingAs("M74-0101"), kZ74ModelId, z74); }
    std::shared_ptr<Z74Protocol> z74;
};

// The generic sweep covers framing, status and buffer handling of each table row; the tests below
// cover what the wrappers add to it.
TEST_F(Z75Probe, SweepThroughEveryDescriptor) { sweep(Z75_commands); }
TEST_F(Z74Probe, SweepThroughEveryDescriptor) { sweep(Z74_commands); }

TEST_F(Z75Probe, PartialWritesAndLogCounts)
{
    EXPECT_EQ(Z75Protocol::getModelName(3), "HB-28");
    Z75_params params;
    // The pattern has no zero byte among the first 63, so a zero read back at index 62 cannot come
    // from the written data.
    for (std::size_t i = 0; i < sizeof params.bytes; ++i)
        params.bytes[i] = uint8_t(i + 1);
    ASSERT_TRUE(z75->setParams(params));
    // The structure is larger than what travels: 62 bytes are sent, and on reading the byte after
    // them comes back as 0.
    EXPECT_EQ(lastReceived(8302).data, std::vector<uint8_t>(params.bytes, params.bytes + 62));
    Z75_params back;
    ASSERT_TRUE(z75->getParams(back));
    EXPECT_EQ(0, std::memcmp(back.bytes, params.bytes, 62));
    EXPECT_EQ(back.bytes[62], 0);
    Z75_params_mca mca{};
    ASSERT_TRUE(z75->setParamsMca(mca));
    EXPECT_EQ(lastReceived(8305).data.size(), 12u);

    ASSERT_TRUE(z75->startMeas());
    // Start and stop share one command and differ in its single data byte, 1 or 0.
    EXPECT_EQ(lastReceived(8306).data, std::vector<uint8_t>{1});
    ASSERT_TRUE(z75->stopMeas());
    EXPECT_EQ(lastReceived(8306).data, std::vector<uint8_t>{0});
    ASSERT_TRUE(z75->setWP(0xA1B2C3D4));
    unsigned int wp = 0;
    ASSERT_TRUE(z75->getWP(wp));
    EXPECT_EQ(wp, 0xA1B2C3D4);
    Z75_meas_entry entry;
    ASSERT_TRUE(z75->getMeasLogEntry(5, -1, entry));
    // The -1 goes out as the unsigned 32-bit value 0xFFFFFFFF after the first number.
    EXPECT_EQ(lastReceived(8310).data, (Bytes().put<uint32_t>(5).put<uint32_t>(0xFFFFFFFF).data));

    // The fault applies to one reply only. The second count is negative to show that it is read as
    // signed.
    emu->injectFault(replyWith(8309, Bytes().put<int32_t>(12).put<int32_t>(-3).data, 1));
    int a = 0, b = 0;
    ASSERT_TRUE(z75->getMeasLogNumEntries(a, b));
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -3);
    emu->injectFault(errorStatus(8309));
    EXPECT_FALSE(z75->getMeasLogNumEntries(a, b));
    EXPECT_EQ(a, 0);   // written whatever the status: the zeroed reply
    // This command has no node address, so the word of the frame carries its timeout of 3000 ms.
    EXPECT_EQ(lastReceived(8309).word, 3000);

    EXPECT_EQ(Z75_create_record(conn(), "ABCDEFGHIJ", 1), 0);
    // The name field has 8 bytes: ten letters are cut to seven and a terminating zero.
    EXPECT_EQ(lastReceived(8312).data, (std::vector<uint8_t>{'A', 'B', 'C', 'D', 'E', 'F', 'G', 0}));
}

TEST_F(Z75Probe, SpectrumEventEndToEnd)
{
    QSignalSpy spy(z75.get(), &Z75Protocol::spectrumData);
    Bytes e;
    // Three 32-bit words and 512 16-bit counts make a frame of 12 + 1024 = 1036 bytes; the short
    // one sent first lacks a single byte.
    e.put<uint32_t>(7).put<uint32_t>(8).put<uint32_t>(9);
    for (int i = 0; i < 512; ++i)
        e.put<uint16_t>(uint16_t(i + 1));
    emu->sendEvent(8350, std::vector<uint8_t>(e.data.begin(), e.data.end() - 1));   // short: dropped
    ASSERT_TRUE(sendEventAndWait(8350, e.data, [&] { return spy.count() > 0; }));
    // The short frame was sent first, so a count of one after the full frame arrived shows that
    // the short one raised no signal.
    ASSERT_EQ(spy.count(), 1);
    auto s = spy.at(0).at(0).value<std::shared_ptr<Spectrum>>();
    ASSERT_EQ(s->channels(), 512);
    EXPECT_EQ(s->data().at(510), 511);
    // The last channel was sent as 512 but must read 0, while its neighbour keeps 511.
    EXPECT_EQ(s->data().at(511), 0);
    // The frame's three words do not fill the common time and total fields, which stay 0; the
    // first and third appear as the properties total1 and adc_num.
    EXPECT_EQ(s->liveTime(), 0u);
    EXPECT_EQ(s->clockTime(), 0u);
    EXPECT_EQ(s->totalCount(), 0u);
    EXPECT_EQ(s->sequenceNumber(), 0u);
    EXPECT_EQ(s->property("total1").toUInt(), 7u);
    EXPECT_EQ(s->property("adc_num").toUInt(), 9u);
}

TEST(Z75SpectrumSum, TakesOverTheTotalsOfAZ75Spectrum)
{
    Z75Spectrum a(QList<int>{1, 2}, 10, 20, 3, 1, 0);
    a.setTotal1(5);
    Z75Spectrum b(QList<int>{4, 5}, 1, 2, 9, 1, 0);
    b.setTotal1(7);
    a += b;
    // Adding takes over total1 from the right-hand side, giving 7 and not 5 + 7, while channels (2
    // + 5) and live times (10 + 1) are summed.
    EXPECT_EQ(a.total1(), 7u);
    EXPECT_EQ(a.data().at(1), 7);
    EXPECT_EQ(a.liveTime(), 11u);
    Z75Spectrum c(QList<int>{1, 2}, 0, 0, 0, 0, 0);
    c.setTotal1(5);
    // A plain Spectrum has no total1 to take over, so the left side keeps its own 5.
    c += Spectrum(QList<int>{1, 1}, 0, 0, 0, 0, 0);
    EXPECT_EQ(c.total1(), 5u);
}

TEST_F(Z74Probe, CoefficientBlockInFortyTwoChunks)
{
    std::vector<unsigned char> block(kZ74CoeffsSize);
    // The i / 256 term shifts the pattern from one 256-byte stretch to the next; with i * 7 alone
    // it would repeat, and chunks stored at a wrong multiple of 256 could go unnoticed.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7 + i / 256);
    ASSERT_EQ(Z74_coeffs_write(conn(), block.data(), 1), 0);
    EXPECT_EQ(emu->countReceived(8110), 42u);
    EXPECT_EQ(lastReceived(8110).data.size(), 4u + 240);
    // Chunks are numbered from 0, so the last of 42 is number 41. Its 240 data bytes follow a
    // 4-byte header.
    EXPECT_EQ(lastReceived(8110).data[0], 41);
    EXPECT_EQ(lastReceived(8110).word, 2000);
    EXPECT_EQ(emu->countReceived(8112), 0u);   // no commit of its own

    // Filled with 0xEE so that a byte the read does not write shows up in the comparison.
    std::vector<unsigned char> back(kZ74CoeffsSize, 0xEE);
    ASSERT_EQ(Z74_coeffs_read(conn(), back.data(), 1), 0);
    EXPECT_EQ(emu->countReceived(8111), 42u);
    EXPECT_EQ(back, block);
    EXPECT_EQ(Z74_coeffs_commit(conn(), 1), 0);

    // A failed chunk ends the transfer at once.
    emu->clearReceived();
    vemu::Fault fail = errorStatus(8111);
    // The faults are used in order: three good replies, then the error. The fourth request fails
    // and no fifth is sent, hence the count of 4.
    emu->injectFault(replyWith(8111, std::vector<uint8_t>(256, 1), 3));
    emu->injectFault(fail);
    EXPECT_EQ(Z74_coeffs_read(conn(), back.data(), 1), kZ74ChunkFailed);
    EXPECT_EQ(emu->countReceived(8111), 4u);
}

TEST_F(Z74Probe, FlashLengthsAboveAPageAreRefused)
{
    unsigned char page[256];
    // The limit is 256 bytes and negative lengths are refused as well. The refusal comes before
    // anything is sent, which the counts of 0 confirm.
    EXPECT_EQ(Z74_FPGA_flash_read(conn(), 1, 257, page, 1), kZ74LengthRefused);
    EXPECT_EQ(Z74_FPGA_flash_write(conn(), 1, 257, page, 1), kZ74LengthRefused);
    EXPECT_EQ(Z74_FPGA_flash_read(conn(), 1, -1, page, 1), kZ74LengthRefused);
    EXPECT_EQ(emu->countReceived(8108) + emu->countReceived(8109), 0u);

    for (int i = 0; i < 256; ++i)
        page[i] = uint8_t(255 - i);
    ASSERT_EQ(Z74_FPGA_flash_write(conn(), 3, 256, page, 1), 0);
    unsigned char back[256];
    ASSERT_EQ(Z74_FPGA_flash_read(conn(), 3, 100, back, 1), 0);
    EXPECT_EQ(0, std::memcmp(back, page, 100));
    // The read also clears buffer bytes past the 100 requested, so the caller's buffer must be
    // larger than the length it asks for.
    EXPECT_EQ(back[100], 0);
    EXPECT_EQ(lastReceived(8108).data, (Bytes().put<uint16_t>(3).put<uint16_t>(100).data));
    ASSERT_EQ(Z74_FPGA_flash_erase(conn(), 9, 1), 0);
    // An erase uses the same two 16-bit fields as read and write, with the length set to 0.
    EXPECT_EQ(lastReceived(8107).data, (Bytes().put<uint16_t>(9).put<uint16_t>(0).data));
}

TEST_F(Z74Probe, FloatsAndSpectrumEventEndToEnd)
{
    ASSERT_TRUE(z74->setHv(812.5f));
    float hv = 0;
    ASSERT_TRUE(z74->getHv(&hv));
    EXPECT_EQ(hv, 812.5f);

    QSignalSpy full(z74.get(), &Z74Protocol::spectrumData);
    QSignalSpy small(z74.get(), &Z74Protocol::spectrumData256);
    Bytes e;
    // The header takes 36 bytes and the 1024 counts end at 2084. Zeros fill the frame up to offset
    // 3036, where 256 more counts begin, for 3548 bytes in all; the short frame below has 3547.
    e.put<uint32_t>(42).put<float>(7.5f).put<uint32_t>(1000).put<uint32_t>(900).zeros(12).put<uint32_t>(55).zeros(4);
    for (int i = 0; i < 1024; ++i)
        e.put<uint16_t>(uint16_t(i));
    e.zeros(3036 - e.data.size());
    for (int i = 0; i < 256; ++i)
        e.put<uint16_t>(uint16_t(1000 + i));
    emu->sendEvent(9000, std::vector<uint8_t>(e.data.begin(), e.data.begin() + 3547));   // short: dropped
    emu->sendEvent(9001, {1});
    ASSERT_TRUE(sendEventAndWait(9000, e.data, [&] { return small.count() > 0; }));
    // One event raises both signals, and the two spectra take their times, total and sequence
    // number from the same header.
    ASSERT_EQ(full.count(), 1);
    ASSERT_EQ(small.count(), 1);
    auto f = full.at(0).at(0).value<std::shared_ptr<Spectrum>>();
    auto s = small.at(0).at(0).value<std::shared_ptr<Spectrum>>();
    EXPECT_EQ(f->channels(), 1024);
    EXPECT_EQ(f->data().at(1023), 1023);
    EXPECT_EQ(s->data().at(255), 1255);
    EXPECT_EQ(f->liveTime(), 900u);
    EXPECT_EQ(f->clockTime(), 1000u);
    EXPECT_EQ(s->totalCount(), 55u);
    EXPECT_EQ(s->sequenceNumber(), 42u);
    EXPECT_FLOAT_EQ(s->fwhmCs137(), 7.5f);

    // With 512 channels this spectrum fits neither signal: receiveData() accepts it because its
    // type matches, yet neither spy counts another one. A plain int is not accepted at all.
    auto odd = std::make_shared<Spectrum>(QList<int>(512, 0), 0, 0, 0, 0, 0.0f);
    odd->setType(1);
    QVariant v = QVariant::fromValue(odd);
    EXPECT_TRUE(z74->receiveData(v));
    EXPECT_EQ(full.count() + small.count(), 2);
    QVariant other(5);
    EXPECT_FALSE(z74->receiveData(other));
}

TEST(Z74EnergyCalib, Cases)
{
    float hv = 800, gain = 1;
    int changed = -1;
    // The ratio 200 / 100 = 2 can still be reached by the gain, so the voltage stays as it is.
    EXPECT_EQ(Z74_energy_calib(200, 100, 8, &hv, &gain, &changed), 0);
    EXPECT_EQ(gain, 2.0f);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(hv, 800);

    gain = 1;
    // A ratio of 2.01 is too much for the gain, which keeps its value. The voltage is raised
    // instead by 2.01 to the power 1/8, from 800 to about 873.
    EXPECT_EQ(Z74_energy_calib(201, 100, 8, &hv, &gain, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(gain, 1.0f);
    EXPECT_FLOAT_EQ(hv, float(800 * std::pow(double(2.01f), 1.0 / 8)));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float t, m, power;
    } degenerate[] = {{0, 100, 8}, {100, 0, 8}, {nan, 100, 8}, {inf, 100, 8}, {300, 100, 0}};
    for (const Case& c : degenerate) {
        hv = 800;
        gain = 1;
        changed = -1;
        EXPECT_EQ(Z74_energy_calib(c.t, c.m, c.power, &hv, &gain, &changed), -1);
        EXPECT_EQ(hv, 800);
        EXPECT_EQ(gain, 1);
        // On failure the flag is still written, as 0, while voltage and gain keep their values.
        EXPECT_EQ(changed, 0);
    }
}
