// The spectrum value type and its stream serializer.

#include "analysis/spectrum_serializer.h"
#include "protocols/spectrum.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QMetaProperty>
#include <QDataStream>
#include <QStringList>
#include <QTextStream>
#include <QVariant>

namespace {

// Gives n consecutive counts from start, so expected values can be worked out by hand: ramp(10) is
// 0 to 9 and sums to 45, ramp(4) sums to 6.
QList<int> ramp(int n, int start = 0)
{
    QList<int> l(n);
    for (int i = 0; i < n; ++i)
        l[i] = start + i;
    return l;
}

} // namespace

TEST(Spectrum, Construction)
{
    Spectrum empty(0);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.sum(), 0);
    EXPECT_EQ(empty.channels(), 1024);
    EXPECT_EQ(empty.type(), 0u);

    // The length constructor sizes both lists but leaves channels() at 1024, whatever the length:
    // 0 and 1500 give the same.
    Spectrum big(1500);
    EXPECT_EQ(big.size(), 1500u);
    EXPECT_EQ(big.dataD().size(), 1500);
    EXPECT_EQ(big.channels(), 1024);

    // Built from a list, the spectrum takes channels() from the list's length and fills the other
    // list with zeros of that length. The numbers after it are live time, clock time, total count,
    // sequence number and the Cs-137 width.
    Spectrum counts(ramp(10), 5, 6, 7, 8, 6.5f);
    EXPECT_EQ(counts.channels(), 10);
    EXPECT_EQ(counts.dataD(), QList<double>(10, 0.0));
    EXPECT_EQ(counts.sum(), 45);
    EXPECT_EQ(counts.liveTime(), 5u);
    EXPECT_EQ(counts.clockTime(), 6u);
    EXPECT_EQ(counts.totalCount(), 7u);
    EXPECT_EQ(counts.sequenceNumber(), 8u);
    EXPECT_FLOAT_EQ(counts.fwhmCs137(), 6.5f);

    Spectrum doubles(QList<double>{1.5, 2.5}, 1, 2, 3, 4, 5.0f);
    EXPECT_EQ(doubles.data(), QList<int>({0, 0}));
    EXPECT_EQ(doubles.channels(), 2);
}

TEST(Spectrum, CopyIsIndependentAndSumFollowsTheData)
{
    Spectrum a(ramp(4), 1, 2, 3, 4, 5.0f);
    a.setType(9);
    a.setDose(1.25f);
    EXPECT_EQ(a.sum(), 6);
    Spectrum b(a);
    // QList is implicitly shared, so a copy points to the same buffer until one side writes.
    // constData() is used because it never detaches; data() on a non-const list could.
    EXPECT_EQ(b.data().constData(), a.data().constData());  // shared until written
    EXPECT_EQ(b.type(), 9u);
    EXPECT_FLOAT_EQ(b.dose(), 1.25f);
    // setData() replaces the counts alone: the copy now has 2 counts, but still 4 channels and 4
    // doubles, and the source keeps its sum of 6.
    b.setData(QList<int>{10, 20});
    EXPECT_EQ(b.sum(), 30);
    EXPECT_EQ(a.sum(), 6);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(b.channels(), 4);           // not tied to the list
    EXPECT_EQ(b.dataD().size(), 4);       // untouched
    Spectrum& self = a;
    a = self;
    EXPECT_EQ(a.sum(), 6);
    Spectrum c(0);
    c = a;
    EXPECT_EQ(c.data(), a.data());
    EXPECT_EQ(c.liveTime(), 1u);

    // The sum wraps around like a 32-bit int.
    Spectrum w(QList<int>{2147483647, 1}, 0, 0, 0, 0, 0.0f);
    // One above the largest int wraps to the smallest. It is written as a subtraction because
    // 2147483648 does not fit an int literal.
    EXPECT_EQ(w.sum(), -2147483647 - 1);
}

// QObject cannot be copied, so dynamic properties do not come along by themselves; the copy
// constructor and the assignment each have to carry them over.
TEST(Spectrum, CopyAndAssignmentCarryTheFileProperties)
{
    Spectrum a(ramp(4), 1, 2, 0, 0, 5.0f);
    a.setProperty("label", QStringLiteral("core 7"));
    a.setProperty("neutrons", 12);
    a.setProperty("negative_values", 838860800);
    Spectrum copy(a);
    Spectrum assigned(0);
    assigned.setProperty("stale", 1);
    assigned = a;
    for (const Spectrum* s : {&copy, &assigned}) {
        EXPECT_EQ(s->property("label").toString(), "core 7");
        EXPECT_EQ(s->property("neutrons").toInt(), 12);
        EXPECT_EQ(s->property("negative_values").toInt(), 838860800);
    }
    // An assignment replaces them all.
    EXPECT_FALSE(assigned.property("stale").isValid());
    // Exactly label, neutrons and negative_values: the target's own "stale" is gone, not merged
    // with them.
    EXPECT_EQ(assigned.dynamicPropertyNames().size(), 3);
}

TEST(Spectrum, DeadTime)
{
    // Live time comes first, then clock time: (500 - 450) / 500 is 10 percent, and the last digits
    // are float rounding. A clock time of 0 gives 100 instead of a division by zero.
    EXPECT_FLOAT_EQ(deadTime(450, 500), 10.000002f);
    EXPECT_EQ(deadTime(0, 0), 100.0f);
    Spectrum s(0);
    // The member function uses only the low 32 bits of the live time, so 2^32 + 450 counts as 450
    // and gives the same 10 percent.
    s.setLiveTime((1ull << 32) + 450);
    s.setClockTime(500);
    EXPECT_FLOAT_EQ(s.deadTime(), 10.000002f);
}

// clear() zeroes the counts and doubles in place and sets type and sequence number to 4294967295,
// not 0. The accumulated total and the active sample survive it, while the Geiger total does not.
TEST(Spectrum, ClearKeepsLengths)
{
    Spectrum s(ramp(1024, 1), 1, 2, 3, 4, 5.0f);
    s.setAccTotalCnt(11);
    s.setActSample(3);
    s.setGeigerTotal(8);
    s.clear();
    EXPECT_EQ(s.size(), 1024u);
    EXPECT_EQ(s.sum(), 0);
    EXPECT_EQ(s.data(), QList<int>(1024, 0));
    EXPECT_EQ(s.dataD(), QList<double>(1024, 0.0));
    EXPECT_EQ(s.type(), 4294967295u);
    EXPECT_EQ(s.sequenceNumber(), 4294967295u);
    EXPECT_EQ(s.liveTime(), 0u);
    EXPECT_EQ(s.geigerTotal(), 0);
    EXPECT_EQ(s.accTotalCnt(), 11u);
    EXPECT_EQ(s.actSample(), 3);
    EXPECT_EQ(s.channels(), 1024);
}

TEST(Spectrum, AddFoldsAndStretches)
{
    // 1024 + 1500: channel i picks channel trunc(i * 1.46484375).
    Spectrum a(QList<int>(1024, 0), 10, 20, 30, 1, 0.0f);
    Spectrum b(ramp(1500, 1000), 1, 2, 3, 2, 0.0f);
    a += b;
    // Channel 1 maps to 1.46 and picks 1, channel 2 maps to 2.93 and picks 2, and channel 1023
    // maps to 1498.5 and picks 1498. Addend channels that are passed over are dropped, not summed
    // into a neighbour.
    EXPECT_EQ(a.data()[1], 1001);
    EXPECT_EQ(a.data()[2], 1002);
    EXPECT_EQ(a.data()[1023], 1000 + 1498);
    EXPECT_EQ(a.liveTime(), 11u);
    EXPECT_EQ(a.clockTime(), 22u);
    EXPECT_EQ(a.totalCount(), 33u);
    // A sum carries 4294967295 whatever the operands' numbers were, here 1 and 2; clear() leaves
    // the same value.
    EXPECT_EQ(a.sequenceNumber(), 4294967295u);

    // 1500 + 1024: r = 0.68266666; channel 2 gets 1, channel 1499 gets 1023.
    Spectrum c(QList<int>(1500, 0), 0, 0, 0, 0, 0.0f);
    Spectrum d(ramp(1024, 5000), 0, 0, 0, 0, 0.0f);
    c += d;
    // The ratio is 1024 / 1500, so 2 maps to 1.37 and 1499 to 1023.3. When stretching, some addend
    // channels are used twice: targets 0 and 1 both read channel 0.
    EXPECT_EQ(c.data()[2], 5001);
    EXPECT_EQ(c.data()[1499], 5000 + 1023);

    // Equal lengths add counts and doubles channel by channel.
    Spectrum e(QList<double>{1.0, 2.0}, 0, 0, 0, 0, 0.0f);
    // The constructor from doubles leaves the counts at zero, so they are set separately. The
    // fractions are exact in binary, which allows the comparison with == below.
    e.setData(QList<int>{1, 2});
    Spectrum f(QList<double>{0.5, 0.25}, 0, 0, 0, 0, 0.0f);
    f.setData(QList<int>{10, 20});
    e += f;
    EXPECT_EQ(e.data(), QList<int>({11, 22}));
    EXPECT_EQ(e.dataD(), QList<double>({1.5, 2.25}));

    // No counts on either side: only the times add.
    Spectrum g(ramp(4), 1, 1, 1, 7, 0.0f);
    g += Spectrum(0);
    EXPECT_EQ(g.data(), ramp(4));
    EXPECT_EQ(g.sequenceNumber(), 4294967295u);
    Spectrum h(0);
    h.setLiveTime(5);
    g += h;
    EXPECT_EQ(g.liveTime(), 6u);

    // An addend whose doubles are shorter than its counts is read safely.
    Spectrum longer(QList<int>(4, 1), 0, 0, 0, 0, 0.0f);
    Spectrum shortD(QList<int>(2, 1), 0, 0, 0, 0, 0.0f);
    // The doubles keep the length 2 from the constructor while the counts grow to 4, so a loop
    // over the counts must not index the doubles by the same range.
    shortD.setData(QList<int>(4, 3));
    longer += shortD;
    EXPECT_EQ(longer.data(), QList<int>(4, 4));
}

TEST(Spectrum, PropertiesAndVariants)
{
    registerSpectrumMetaTypes();
    Spectrum s(ramp(3), 450, 500, 7, 9, 6.0f);
    EXPECT_STREQ(s.metaObject()->className(), "Spectrum");
    const char* names[] = {"clock_time", "data", "dataD", "live_time", "sequence_num", "total_count",
                           "fwhm_cs137", "dead_time", "sum", "size", "channels"};
    // propertyOffset() skips the properties inherited from QObject. The check depends on
    // declaration order, so moving or inserting a property in the class breaks it.
    for (int i = 0; i < 11; ++i)
        EXPECT_STREQ(s.metaObject()->property(s.metaObject()->propertyOffset() + i).name(), names[i]);
    EXPECT_EQ(s.property("live_time").toULongLong(), 450u);
    EXPECT_EQ(s.property("sum").toInt(), 3);
    EXPECT_EQ(s.property("size").toULongLong(), 3u);
    EXPECT_FLOAT_EQ(s.property("dead_time").toFloat(), 10.000002f);
    EXPECT_TRUE(s.setProperty("live_time", QVariant::fromValue<unsigned long long>(12)));
    EXPECT_EQ(s.liveTime(), 12u);
    EXPECT_TRUE(s.setProperty("data", QVariant::fromValue(DataType{4, 5})));
    EXPECT_EQ(s.sum(), 9);
    // The sum is read-only, since it is worked out from the counts: setting the data to 4 and 5
    // just above already made it 9.
    EXPECT_FALSE(s.setProperty("sum", 3));

    // Spectra travel in a QVariant in three forms: QSharedPointer, plain value and
    // std::shared_ptr. Each holds a copy of s as changed above, hence sum 9 and live time 12.
    QVariant v = QVariant::fromValue(QSharedPointer<Spectrum>(new Spectrum(s)));
    ASSERT_TRUE(v.canConvert<QSharedPointer<Spectrum>>());
    EXPECT_EQ(v.value<QSharedPointer<Spectrum>>()->sum(), 9);
    QVariant value = QVariant::fromValue(s);
    EXPECT_EQ(value.value<Spectrum>().data(), s.data());
    QVariant std = QVariant::fromValue(std::make_shared<Spectrum>(s));
    EXPECT_EQ(std.value<std::shared_ptr<Spectrum>>()->liveTime(), 12u);
}

namespace {

// Serializes a copy of s, because the serializer takes a shared pointer.
QString writeText(const Spectrum& s)
{
    QString text;
    QTextStream out(&text);
    out << SimpleSpectrumSerializer(std::make_shared<Spectrum>(s));
    return text;
}

// The target starts with recognizable contents, counts {9, 9} and both times 1, so a caller can
// tell a rejected text from one that was read. ok must not be null.
std::shared_ptr<Spectrum> readText(QString text, bool* ok)
{
    auto target = std::make_shared<Spectrum>(QList<int>{9, 9}, 1, 1, 0, 0, 1.0f);
    SimpleSpectrumSerializer ser(target);
    QTextStream in(&text);
    in >> ser;
    *ok = ser.isOk();
    return target;
}

} // namespace

TEST(SpectrumSerializer, TextRoundTrip)
{
    Spectrum s(ramp(1024, 3), 900000000, 918000000, 0, 0, 6.7f);
    const QString text = writeText(s);
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Live time, clock time, 1024 counts and the trailer make 1027 lines; the split adds an empty
    // piece after the final line end. The counts therefore start at lines[2] and the trailer is
    // lines[1026].
    ASSERT_EQ(lines.size(), 1024 + 3 + 1);
    EXPECT_EQ(lines[0], "900000000");
    EXPECT_EQ(lines[2], "3");
    EXPECT_EQ(lines[1026], "6.70 0.000000 3.000000 0.000000");
    bool ok = false;
    auto back = readText(text, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back->data(), s.data());
    EXPECT_EQ(back->liveTime(), 900000000u);
    EXPECT_EQ(back->clockTime(), 918000000u);
    EXPECT_FLOAT_EQ(back->fwhmCs137(), 6.7f);

    // CR LF line ends read the same.
    QString crlf = text;
    crlf.replace("\n", "\r\n");
    back = readText(crlf, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back->data(), s.data());

    // The slope follows the number of channels.
    EXPECT_TRUE(writeText(Spectrum(ramp(1500), 1, 1, 0, 0, 7.0f)).endsWith("7.00 0.000000 2.048000 0.000000\n"));
}

TEST(SpectrumSerializer, TextReaderLeavesTheSpectrumOnBadInput)
{
    struct Case {
        const char* name;
        QString text;
    } cases[] = {
        {"empty line among counts", "10\n20\n1\n\n2\n6.7 0 3 0\n"},
        {"calibration trailer", "10\n20\n1\n2\n0.00\n0.00\n0.00\n0.00"},
        {"truncated", "10\n20\n1\n2\n"},
        {"three-field trailer", "10\n20\n1\n2\n6.7 0 3\n"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        // Starts as true so that the reader itself has to report the failure. Counts and live time
        // are both checked because nothing may be stored before the whole text, trailer included,
        // has been accepted.
        bool ok = true;
        auto s = readText(c.text, &ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(s->data(), QList<int>({9, 9})) << c.name;
        EXPECT_EQ(s->liveTime(), 1u) << c.name;
    }
    // Values that are no unsigned 32-bit number read as 0.
    bool ok = false;
    // 2^32, -3 and x become 0 without failing the read, unlike a broken layout. 4294967295 is
    // still in range, but stored as an int count it turns into -1.
    auto s = readText("4294967296\n-3\n5\nx\n4294967295\n6.5 0 3 0\n", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s->liveTime(), 0u);
    EXPECT_EQ(s->clockTime(), 0u);
    EXPECT_EQ(s->data(), QList<int>({5, 0, -1}));
}

TEST(SpectrumSerializer, BinaryRoundTrip)
{
    // The counts start at -2 and both times exceed 2^32, so the round trip also shows that signs
    // and 64-bit times are kept.
    auto s = std::make_shared<Spectrum>(ramp(1024, -2), 5000000000ull, 6000000000ull, 0, 0, 6.9f);
    s->setProperty("label", QStringLiteral("core 7"));
    s->setProperty("neutrons", 12);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << SimpleSpectrumSerializer(s);
    }
    auto back = std::make_shared<Spectrum>(0);
    QDataStream in(bytes);
    SimpleSpectrumSerializer ser(back);
    in >> ser;
    EXPECT_EQ(back->data(), s->data());
    EXPECT_EQ(back->liveTime(), 5000000000ull);
    EXPECT_EQ(back->clockTime(), 6000000000ull);
    EXPECT_FLOAT_EQ(back->fwhmCs137(), 6.9f);
    EXPECT_EQ(back->property("label").toString(), "core 7");
    EXPECT_EQ(back->property("neutrons").toInt(), 12);
    // Never set on the source, so it reads as 0.
    EXPECT_EQ(back->property("negative_values").toInt(), 0);

    // A truncated header changes nothing.
    auto keep = std::make_shared<Spectrum>(ramp(2), 1, 1, 0, 0, 0.0f);
    // QDataStream does not throw at the end of its data; it only sets its status. The reader
    // therefore has to notice the short header before it touches the target.
    QDataStream cut(bytes.left(10));
    SimpleSpectrumSerializer ser2(keep);
    cut >> ser2;
    EXPECT_EQ(keep->data(), ramp(2));
}
