// The members' protocol objects end to end against the emulator posing as
// each member: one distinctive wrapper and one distinctive event each.

#include "tests/protocols/member_fixture.h"

#include <QObject>

#include "protocols/z31_protocol.h"
#include "protocols/z35_protocol.h"
#include "protocols/z43_protocol.h"
#include "protocols/z46_protocol.h"
#include "protocols/z58_protocol.h"
#include "protocols/z67_protocol.h"
#include "protocols/z93_protocol.h"

using namespace vvtest;

namespace {

// These three copy the value in the host's byte order, and the expected bytes in the tests are
// little-endian. memcpy allows unaligned offsets such as 14 or 26. The caller must keep at plus
// the value's size within the vector, as nothing is checked here.
void putU16(std::vector<uint8_t>& d, size_t at, uint16_t v) { std::memcpy(d.data() + at, &v, 2); }
void putU32(std::vector<uint8_t>& d, size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); }
void putF32(std::vector<uint8_t>& d, size_t at, float v) { std::memcpy(d.data() + at, &v, 4); }

// Takes ints so that literals such as 0xFF need no cast; each is cut to its low eight bits.
std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(uint8_t(b));
    return v;
}

// Byte i is i * 5 + 3 cut to eight bits, after which the first two bytes are replaced by leading:
// bytes 2 and 3 are 13 and 18. The pattern makes a record copied from a wrong offset differ. n
// must be at least 2.
std::vector<uint8_t> recordOf(size_t n, uint16_t leading)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = uint8_t(i * 5 + 3);
    putU16(d, 0, leading);
    return d;
}

// Copies sizeof(Rec) bytes, so comparing the result with the event's payload checks the size of
// the record type along with its content. The pointer must not be null.
template <class Rec> std::vector<uint8_t> bytesOf(const std::shared_ptr<Rec>& r)
{
    return std::vector<uint8_t>(r->bytes, r->bytes + sizeof(Rec));
}

// A spectrum event laid out as the Z67's: kind, the f32 at 14 and at 28,
// counts 5, 6, 7, ...
std::vector<uint8_t> z67LayoutSpectrum(uint16_t kind, uint32_t n, float at14, float at28)
{
    // The header takes 126 bytes and each count four more, so three channels make 138 bytes and
    // none leaves the bare header.
    std::vector<uint8_t> d(126 + 4 * size_t(n), 0);
    putU16(d, 0, kind);
    putU32(d, 2, n);
    putF32(d, 14, at14);
    putF32(d, 28, at28);
    for (uint32_t i = 0; i < n; ++i)
        putU32(d, 126 + 4 * i, 5 + i);
    return d;
}

// Records the protocol type of every device event the device object receives.
class EventTypes : public QObject {
public:
    std::vector<int> types;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == ZXXDeviceEvent::kType)
            types.push_back(static_cast<ZXXDeviceEvent*>(e)->protocolType());
        // Returning false lets the event travel on to the device object, so the protocol's signals
        // still fire while the types are recorded.
        return false;
    }
};

} // namespace

// ---- Z35 ----

class Z35End : public MemberFixture<Z35Protocol> {
protected:
    Z35End() : MemberFixture("L35-00042", kZ35ModelId) {}
};

TEST_F(Z35End, ScreenshotAndItsIdentifyAndAssayRecords)
{
    EXPECT_EQ(proto->type(), 23);
    ASSERT_TRUE(proto->setScreenshot(3));
    EXPECT_EQ(lastReceived(8545).data, bytes({3, 0, 0, 0}));
    // Each text cut at its own field: the second's 16 bytes, the third in its place.
    ASSERT_TRUE(proto->setIpv4("a", QString(30, QChar('b')), "c", "d", "e"));
    // The second text starts at 64 and has 16 bytes. Thirty b's fill it completely, with no
    // terminator, and must not run into the third text at 80. The zero at 81 shows that the rest
    // of that field is cleared.
    const auto ipv4 = lastReceived(8435).data;
    ASSERT_EQ(ipv4.size(), 140u);
    EXPECT_EQ(std::string(ipv4.begin() + 64, ipv4.begin() + 80), std::string(16, 'b'));
    EXPECT_EQ(ipv4[80], 'c');
    EXPECT_EQ(ipv4[81], 0);
    Z35_params params{};
    params.bytes[2145] = 9;
    ASSERT_TRUE(proto->setParams(params));
    EXPECT_EQ(lastReceived(8202).data.size(), 2146u);

    // The spies have to exist before the events are sent, since a signal emitted earlier would not
    // be recorded.
    QSignalSpy identify(proto.get(), &Z35Protocol::identifyResultsData);
    QSignalSpy assay(proto.get(), &Z35Protocol::assayResultsData);
    QSignalSpy onfly(proto.get(), &Z35Protocol::onflyAssayResultsData);
    const auto identRecord = recordOf(1463, 77);
    emu->sendEvent(10009, identRecord);
    ASSERT_TRUE(identify.wait(5000));
    EXPECT_EQ(bytesOf(identify.at(0).at(0).value<std::shared_ptr<Z35_identify_results>>()), identRecord);

    const auto assayRecord = recordOf(688, 5);
    emu->sendEvent(10014, assayRecord);
    ASSERT_TRUE(assay.wait(5000));
    EXPECT_EQ(bytesOf(assay.at(0).at(0).value<std::shared_ptr<Z35_assay_results>>()), assayRecord);
    // The same bytes under another event id must come out of the on-the-fly signal: the id picks
    // the signal, while the record type is shared.
    emu->sendEvent(10017, assayRecord);
    ASSERT_TRUE(onfly.wait(5000));
    EXPECT_EQ(bytesOf(onfly.at(0).at(0).value<std::shared_ptr<Z35_assay_results>>()), assayRecord);

    // A 676-byte record (the Z67's size) is too short for the Z35: dropped.
    emu->sendEvent(10014, recordOf(676, 5));
    // The whole record follows the short one, so once it has arrived the short one has been dealt
    // with. The count is then 2, from this event and the first one; 3 would mean that the short
    // record got through.
    emu->sendEvent(10014, assayRecord);
    ASSERT_TRUE(assay.wait(5000));
    EXPECT_EQ(assay.count(), 2);
}

// ---- Z31 ----

class Z31End : public MemberFixture<Z31Protocol> {
protected:
    Z31End() : MemberFixture("E31-00042", kZ31ModelId) {}
};

TEST_F(Z31End, PalletHoleStatus)
{
    emu->setHandheldHoleStatus(0x01020304);
    int status = -1;
    ASSERT_TRUE(proto->getCurrentPalletHoleStatus(7, 8, &status));
    EXPECT_EQ(status, 0x01020304);
    // The request has the two numbers in its first eight bytes and zeros up to 40. The command is
    // InOut, so the status comes back in the same buffer.
    std::vector<uint8_t> expected(40, 0);
    putU32(expected, 0, 7);
    putU32(expected, 4, 8);
    EXPECT_EQ(lastReceived(8554).data, expected);

    // Refused: the status is still written, from the cleared buffer.
    emu->injectFault(errorStatus(8554));
    // Set back to -1 so that the 0 expected below proves a write and is not left over.
    status = -1;
    EXPECT_FALSE(proto->getCurrentPalletHoleStatus(7, 8, &status));
    EXPECT_EQ(status, 0);
}

TEST_F(Z31End, WrappersInTheZ31Forms)
{
    ASSERT_TRUE(proto->startAccumulatedSpectrum(7));
    EXPECT_EQ(lastReceived(8307).data, bytes({7, 0, 0, 0}));
    ASSERT_TRUE(proto->setGpsPower(1));
    // The value fills the first four of the eight bytes and the others must be zero.
    EXPECT_EQ(lastReceived(8205).data, bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    // The upper four reply bytes are set to 0xFF to show that only the lower four reach the
    // result, which stays 5. The last argument is the fault's count, here one.
    emu->injectFault(replyWith(8204, bytes({5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 1));
    int gps = -1;
    ASSERT_TRUE(proto->getGpsPower(gps));
    EXPECT_EQ(gps, 5);
    int status = -1;
    ASSERT_TRUE(proto->saveCalibSpect("Cs", 70000, status));
    const auto key = lastReceived(8350).data;
    ASSERT_EQ(key.size(), 22u);
    // The number is cut to 16 bits in the key: 70000 - 65536 = 4464, stored as 0x70, 0x11.
    EXPECT_EQ(key[0] | (key[1] << 8), 4464);
    EXPECT_EQ(key[18] | key[19] | key[20] | key[21], 0);
    ASSERT_TRUE(proto->setCurrentHole(1, 2, 1.5f));
    std::vector<uint8_t> hole(40, 0);
    putU32(hole, 0, 1);
    putU32(hole, 4, 2);
    putF32(hole, 8, 1.5f);
    EXPECT_EQ(lastReceived(8545).data, hole);
}

TEST_F(Z31End, DownloadKeepsTheTotalUntilPrepared)
{
    vemu::Fault infoRefused = errorStatus(8410);
    // The fault is limited to one use, so the second download below gets past the info command.
    infoRefused.count = 1;
    emu->injectFault(infoRefused);
    int o1 = 9, o2 = 9, o3 = 9, total = 42;
    std::vector<char> dest(100);
    EXPECT_FALSE(proto->txBuffDownload(1, 2, 3, 4, 5, 6, &o1, &o2, &o3, dest.data(), &total, 100));
    // A refused info command leaves the caller's total alone but has already cleared the three
    // other outs, hence 42 beside three zeros.
    EXPECT_EQ(total, 42);
    EXPECT_EQ(o1 + o2 + o3, 0);
    emu->setTransfer(std::vector<uint8_t>(50, 0xAB), 20);
    ASSERT_TRUE(proto->txBuffDownload(1, 2, 3, 4, 5, 6, &o1, &o2, &o3, dest.data(), &total, 100));
    EXPECT_EQ(total, 50);
}

TEST_F(Z31End, SpectrumWithDoseFirstAndTheLastCountZeroed)
{
    QSignalSpy spy(proto.get(), &Z31Protocol::spectrumData);
    emu->sendEvent(10002, z67LayoutSpectrum(1, 3, 1.5f, 2.5f));
    ASSERT_TRUE(spy.wait(5000));
    auto s = spy.at(0).at(0).value<std::shared_ptr<Spectrum>>();
    // The counts sent are 5, 6, 7. The Z31 sets the last channel to 0, whereas the Z58 and Z46
    // pass the 7 through.
    EXPECT_EQ(s->data(), (QList<int>{5, 6, 0}));
    EXPECT_FLOAT_EQ(s->dose(), 1.5f);
    EXPECT_FLOAT_EQ(s->dr_summ(), 2.5f);

    // With no channels there is no last count to clear, and the list must simply come out empty.
    emu->sendEvent(10002, z67LayoutSpectrum(1, 0, 0, 0));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(spy.at(1).at(0).value<std::shared_ptr<Spectrum>>()->data().isEmpty());

    QSignalSpy connman(proto.get(), &Z31Protocol::connmanData);
    emu->sendEvent(10013, recordOf(638, 1));
    ASSERT_TRUE(connman.wait(5000));
}

// ---- Z58 and Z46 ----

template <class Proto> class Z58FamilyEnd : public MemberFixture<Proto> {
protected:
    // One fixture serves both protocols, and the type parameter picks the serial and the model id.
    // The base class depends on that parameter, which is why the tests reach its members through
    // this->.
    Z58FamilyEnd()
        : MemberFixture<Proto>(std::is_same_v<Proto, Z58Protocol> ? "F58-00042" : "J46-00042",
                               std::is_same_v<Proto, Z58Protocol> ? kZ58ModelId : kZ46ModelId)
    {
    }
};
using Z58AndZ46 = ::testing::Types<Z58Protocol, Z46Protocol>;
// The type list needs the alias because the preprocessor would take the comma inside Types<...>
// for a macro argument separator.
TYPED_TEST_SUITE(Z58FamilyEnd, Z58AndZ46);

TYPED_TEST(Z58FamilyEnd, Store1sSpectAndThePrepareWord)
{
    ASSERT_TRUE(this->proto->store1sSpect(70000));
    std::vector<uint8_t> expected(66, 0);
    putU16(expected, 0, 4464);
    EXPECT_EQ(this->lastReceived(8570).data, expected);

    this->emu->setTransfer(std::vector<uint8_t>(30, 0x5C), 16);
    std::vector<char> dest(64);
    int total = -1;
    // Null is accepted for the three outs, and the total alone reports the 30 bytes.
    ASSERT_TRUE(this->proto->txBuffDownload(1, 2, 3, 4, 5, 6, nullptr, nullptr, nullptr, dest.data(), &total, 64));
    EXPECT_EQ(total, 30);
    EXPECT_EQ(this->lastReceived(8410).word, 60000);
    EXPECT_EQ(this->lastReceived(8411).word, 14464);   // 80000 ms cut to 16 bits
    EXPECT_EQ(this->lastReceived(8412).word, 50000);

    using CalibSpectrum = std::conditional_t<std::is_same_v<TypeParam, Z58Protocol>, Z58_calib_spectrum, Z46_calib_spectrum>;
    // Each member has its own calibration record type, so the wrapper must be given the one that
    // matches the protocol under test.
    auto spectrum = std::make_unique<CalibSpectrum>();
    int status = -1;
    EXPECT_FALSE(this->proto->downloadCalibSpect("Cs", 3, 4, *spectrum, status));
    EXPECT_EQ(status, vemu::kStatusNotFound);
    // The key is the first number in 16 bits, the name from byte 2 and the second number at byte
    // 20, although the call passes the name first.
    std::vector<uint8_t> key(22, 0);
    putU16(key, 0, 3);
    key[2] = 'C';
    key[3] = 's';
    putU16(key, 20, 4);
    EXPECT_EQ(this->lastReceived(8353).data, key);
    // The entry of 284 bytes: its text at 28.
    EXPECT_FALSE(this->proto->saveCalibLog(5, "log"));
    const auto entry = this->lastReceived(8320).data;
    ASSERT_EQ(entry.size(), 284u);
    EXPECT_EQ(std::string(entry.begin() + 28, entry.begin() + 31), "log");

}

TYPED_TEST(Z58FamilyEnd, EventsPostWithTheMembersOwnType)
{
    EventTypes filter;
    this->device->installEventFilter(&filter);
    QSignalSpy spectra(this->proto.get(), &TypeParam::spectrumData);
    QSignalSpy cs(this->proto.get(), &TypeParam::csStabResultsData);
    this->emu->sendEvent(10002, z67LayoutSpectrum(1, 3, 1.5f, 2.5f));
    ASSERT_TRUE(spectra.wait(5000));
    auto s = spectra.at(0).at(0).template value<std::shared_ptr<Spectrum>>();
    EXPECT_EQ(s->data(), (QList<int>{5, 6, 7}));
    EXPECT_FLOAT_EQ(s->dose(), 1.5f);
    EXPECT_FLOAT_EQ(s->dr_summ(), 2.5f);
    // Unhooked here: 20 Hz and alarms; the cs-stab number comes through.
    this->emu->sendEvent(10004, bytes({5, 0, 0, 0}));
    // Sent after the 20 Hz event, so its arrival shows that the other has already been passed
    // over.
    this->emu->sendEvent(10015, bytes({2, 0, 0, 0}));
    ASSERT_TRUE(cs.wait(5000));
    EXPECT_EQ(cs.at(0).at(0).toInt(), 2);
    this->device->removeEventFilter(&filter);
    const int own = this->proto->type();
    // Exactly two entries, the spectrum and the cs-stab number. Both carry the member's own type,
    // so an event of the Z46 is not taken for one of the Z58.
    EXPECT_EQ(filter.types, (std::vector<int>{own, own}));
}

// ---- Z43 ----

class Z43End : public MemberFixture<Z43Protocol> {
protected:
    Z43End() : MemberFixture("B43-00042", kZ43ModelId) {}
};

TEST_F(Z43End, StartAccumulatedSpectrumReadsTheCountFirst)
{
    ASSERT_TRUE(proto->startAccumulatedSpectrum(3, 250));
    // The count goes first as four bytes, 250 being 0xFA, and the 3 follows in two. With the count
    // given, the parameters (8201) are not read.
    EXPECT_EQ(lastReceived(8307).data, bytes({0xFA, 0, 0, 0, 3, 0}));
    EXPECT_EQ(emu->countReceived(8201), 0u);

    Z43_params params{};
    params.bytes[0] = 0x34;
    params.bytes[1] = 0x92;   // 37428: widened without sign
    ASSERT_TRUE(proto->setParams(params));
    // A count of -1 makes the wrapper read the parameters back and use their first 16 bits,
    // 0x9234. Sign extension would put 0xFF into bytes 2 and 3 of the request.
    ASSERT_TRUE(proto->startAccumulatedSpectrum(1, -1));
    EXPECT_EQ(lastReceived(8307).data, bytes({0x34, 0x92, 0, 0, 1, 0}));

    emu->clearReceived();
    emu->injectFault(errorStatus(8201));
    EXPECT_FALSE(proto->startAccumulatedSpectrum(1, -1));
    // When the parameters cannot be read, the start command is not sent at all.
    EXPECT_EQ(emu->countReceived(8307), 0u);
}

TEST_F(Z43End, AccumulatedSpectrumEvent)
{
    // The Z43's own layout: a header of 228 bytes with the channel count at 0, and the counts
    // behind it, 240 bytes for three channels.
    std::vector<uint8_t> d(228 + 4 * 3, 0);
    putU32(d, 0, 3);
    putU16(d, 4, 750);
    putU16(d, 6, 41);
    putU32(d, 8, 123456);
    putF32(d, 12, 1.25f);
    putU32(d, 18, 77);
    putF32(d, 26, 0.5f);
    putU32(d, 110, 2000000);
    putU32(d, 114, 1900000);
    putU32(d, 164, 70000);
    for (int i = 0; i < 3; ++i)
        putU32(d, 228 + 4 * i, 10 + i);
    QSignalSpy acc(proto.get(), &Z43Protocol::accSpectrumData);
    QSignalSpy plain(proto.get(), &Z43Protocol::spectrumData);
    emu->sendEvent(10008, d);
    ASSERT_TRUE(acc.wait(5000));
    auto s = acc.at(0).at(0).value<std::shared_ptr<Spectrum>>();
    EXPECT_EQ(s->type(), 2u);
    EXPECT_EQ(s->accTotalCnt(), 123456u);
    EXPECT_EQ(s->data(), (QList<int>{10, 11, 12}));
    EXPECT_EQ(s->clockTime(), 2000000u);
    EXPECT_EQ(s->liveTime(), 1900000u);
    EXPECT_EQ(s->totalCount(), 70000u);
    EXPECT_FLOAT_EQ(s->dose(), 1.25f);
    EXPECT_FLOAT_EQ(s->dr_summ(), 0.5f);
    // The same bytes under 10002 give type 1 and no accumulated total, so these two depend on the
    // event id and not on the payload.
    emu->sendEvent(10002, d);
    ASSERT_TRUE(plain.wait(5000));
    auto p = plain.at(0).at(0).value<std::shared_ptr<Spectrum>>();
    EXPECT_EQ(p->type(), 1u);
    EXPECT_EQ(p->accTotalCnt(), 0u);
    // Announcing more channels than the frame holds: dropped.
    putU32(d, 0, 4);
    // Four channels would need 228 + 16 = 244 bytes and the frame has 240. The message event sent
    // next marks the point by which this one would have shown.
    emu->sendEvent(10002, d);
    QSignalSpy message(proto.get(), &Z43Protocol::messageData);
    emu->sendEvent(10014, bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(message.wait(5000));
    EXPECT_EQ(message.at(0).at(0).toInt(), -1);
    EXPECT_EQ(plain.count(), 1);
}

TEST_F(Z43End, DownloadNeedsThePrepareWordZero)
{
    emu->setTransfer(std::vector<uint8_t>(10, 1), 8);
    int o1 = -1, o2 = -1, o3 = -1, total = 42;
    std::vector<char> dest(16);
    emu->setHandheldPrepareWord(7);
    // The command itself succeeds here; it is the nonzero word in its out that stops the download.
    // The three outs are cleared and the total keeps its 42.
    EXPECT_FALSE(proto->txBuffDownload(1, 2, 3, 4, 5, 6, &o1, &o2, &o3, dest.data(), &total, 16));
    EXPECT_EQ(o1 + o2 + o3, 0);
    EXPECT_EQ(total, 42);
    emu->setHandheldPrepareWord(0);
    ASSERT_TRUE(proto->txBuffDownload(1, 2, 3, 4, 5, 6, &o1, &o2, &o3, dest.data(), &total, 16));
    EXPECT_EQ(total, 10);
    EXPECT_EQ(o1, 10);
}

// saveCalibLog reports true when the device refuses the entry, false when it
// accepts it: kept as every member has it, since callers test it that way.
TEST_F(Z43End, SaveCalibLogIsInverted)
{
    EXPECT_FALSE(proto->saveCalibLog(1, "ok"));
    emu->injectFault(errorStatus(8320));
    EXPECT_TRUE(proto->saveCalibLog(1, "refused"));
    Z43_list_files list;
    ASSERT_TRUE(proto->nuclibListFiles(&list));
    // The wrapper supplies the 2 itself, since the caller passes only the list to fill.
    EXPECT_EQ(lastReceived(8480).data, bytes({2, 0, 0, 0}));
}

// ---- Z93 ----

class Z93End : public MemberFixture<Z93Protocol> {
protected:
    Z93End() : MemberFixture("G93-00042", kZ93ModelId) {}
};

TEST_F(Z93End, SpectraRecordOf18960BytesAndItsOwnIds)
{
    EventTypes filter;
    device->installEventFilter(&filter);
    QSignalSpy spectra(proto.get(), &Z93Protocol::spectraData);
    const auto record = recordOf(18960, 11);
    emu->sendEvent(10005, record);
    ASSERT_TRUE(spectra.wait(5000));
    EXPECT_EQ(bytesOf(spectra.at(0).at(0).value<std::shared_ptr<Z93_spectra>>()), record);
    device->removeEventFilter(&filter);
    EXPECT_EQ(filter.types, std::vector<int>{20});

    ASSERT_TRUE(proto->deleteRecord(1, 2, 65537, 3));
    std::vector<uint8_t> key(12, 0);
    putU32(key, 0, 1);
    putU32(key, 4, 2);
    putU16(key, 8, 1);
    // The third argument is cut to 16 bits, so 65537 is sent as 1.
    putU16(key, 10, 3);
    EXPECT_EQ(lastReceived(8220).data, key);
    emu->setTransfer(std::vector<uint8_t>(5, 2), 8);
    std::vector<char> dest(8);
    int total = -1;
    ASSERT_TRUE(proto->txBuffDownload(0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, dest.data(), &total, 8));
    EXPECT_EQ(total, 5);
    // The Z93 prepares under 8211, where the other members tested here use 8411.
    EXPECT_EQ(lastReceived(8211).word, 20000);
}

TEST(Z93ReceiveData, AlwaysFalse)
{
    Z93Protocol p;
    QSignalSpy status(&p, &Z93Protocol::statusData);
    QVariant own = QVariant::fromValue(std::make_shared<Z93_status>());
    // The return value does not tell whether the payload was taken: its own status emits the
    // signal and still gives false. The spy count separates the two cases, rising to 1 here and
    // staying there for the Z67's record.
    EXPECT_FALSE(p.receiveData(own));
    EXPECT_EQ(status.count(), 1);
    QVariant other = QVariant::fromValue(std::make_shared<Z67_status>());
    EXPECT_FALSE(p.receiveData(other));
    EXPECT_EQ(status.count(), 1);
}

// A Z35 payload reaches a Z67 object registered on the same device: its
// records are not the Z67's, its numbers and spectra are.
TEST(MemberReceiveData, RecordsStayWithTheirMember)
{
    Z67Protocol z67;
    Z35Protocol z35;
    QVariant status = QVariant::fromValue(std::make_shared<Z35_status>());
    EXPECT_FALSE(z67.receiveData(status));
    EXPECT_TRUE(z35.receiveData(status));
    // Number events reach receiveData as a key and the number as text; the signal then carries it
    // as an int.
    QVariant keyed = QVariant(QStringList{"ALARMS", "7"});
    QSignalSpy alarm(&z35, &Z35Protocol::alarmData);
    EXPECT_TRUE(z35.receiveData(keyed));
    EXPECT_EQ(alarm.at(0).at(0).toInt(), 7);
    Z58Protocol z58;
    QVariant z46status = QVariant::fromValue(std::make_shared<Z46_status_data>());
    // The Z58 and Z46 share their command rows but not their record types, so the status of one is
    // refused by the other.
    EXPECT_FALSE(z58.receiveData(z46status));
    QVariant gamma = QVariant(QStringList{"gamma_20hz", "5"});
    // The Z58 object still accepts the 20 Hz key, although no event of that kind is posted for it
    // from the device.
    EXPECT_TRUE(z58.receiveData(gamma));
}
