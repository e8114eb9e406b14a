// Firmware containers: reading, writing, the scramble and the checks.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "service/fw_utils.h"
#include "service/tool_output.h"
#include "tests/common/test_util.h"
#include "tests/maintenance/kpt_tool.h"

namespace {

// Builds test bytes that reveal a shift, a cut or a swapped block. Since 37 is odd, i * 37 runs
// through all 256 byte values before repeating; the i >> 8 term then moves the next 256-byte block
// by one. With seed 1, byte 0 is 11, byte 1 is 48 and byte 256 is 12. Another small seed gives
// other bytes at the same places, so two images can be told apart.
QByteArray pattern(int n, int seed = 1)
{
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 37 + seed * 11 + (i >> 8)) & 0xFF);
    return b;
}

// Reads the i-th 32-bit word in the host's byte order. The caller must keep 4 * i + 4 within the
// array, as nothing here checks it.
quint32 wordOf(const QByteArray& b, int i)
{
    quint32 w = 0;
    // Copying avoids a cast to quint32*, which would need the bytes to be aligned for a word.
    std::memcpy(&w, b.constData() + 4 * i, 4);
    return w;
}

using kpttest::ToolRun;

// Runs the tool with `input` as what it can read from its standard input; the test that needs
// extra environment variables calls runMkkpt itself.
ToolRun runTool(const QStringList& args, const QByteArray& input = {})
{
    return kpttest::runMkkpt(args, input);
}

// GoogleTest constructs a new fixture for each test, so tests can use the same short names such as
// k.kpt without meeting each other's files.
class Kpt : public ::testing::Test {
protected:
    QString path(const char* name) const { return QString::fromStdString(dir.file(name)); }
    // Writes an input file and returns its path. The default name is shared, so a second call in
    // one test replaces the first image. The QFile closes as the function returns, which puts the
    // bytes in the file before a caller opens it.
    QString image(const QByteArray& bytes, const char* name = "image.bin") const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    QByteArray read(const QString& file) const
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // A container with its bytes changed by `edit`, written back.
    QString edited(const QString& file, const std::function<void(QByteArray&)>& edit, const char* name)
    {
        // The edit works on a copy in memory and the result goes to `name`, so the container it
        // came from stays intact as long as the names differ.
        QByteArray bytes = read(file);
        edit(bytes);
        return image(bytes, name);
    }
    // Takes the header straight from the file's first bytes, without loadKPT, so that a test can
    // look at what createKPT wrote independently of the loader. The file must hold at least sizeof
    // h bytes.
    KPTHeader headerOf(const QString& file) const
    {
        KPTHeader h{};
        std::memcpy(&h, read(file).constData(), sizeof h);
        return h;
    }
    vvtest::TempDir dir;
};

} // namespace

TEST_F(Kpt, ScrambledContainerLoadsAsStoredAndTheUnitCanUndoIt)
{
    const QByteArray raw = pattern(262144);
    const QString kpt = path("s.kpt");
    ASSERT_TRUE(createKPT(kpt, image(raw), 26, "VOS-DSP", 1, 2, true, -1));
    KPTHeader h{};
    // The buffer has exactly the payload's size, so no padding takes part in the checks.
    QByteArray buffer(262144, 0);
    ASSERT_TRUE(loadKPT(kpt, h, buffer));
    EXPECT_TRUE(isKPTEncrypted(h));
    // The payload starts right after the 72-byte header. The loader checks a scrambled payload but
    // hands it over still scrambled.
    EXPECT_EQ(buffer, read(kpt).mid(72)) << "the payload as stored";
    EXPECT_NE(buffer, raw);
    // The mask depends on the word's index, so the first two words and the last one are tried:
    // 262144 bytes are 65536 words, index 0 to 65535. XOR with the same mask undoes the scramble.
    for (int i : {0, 1, 65535})
        EXPECT_EQ(wordOf(buffer, i) ^ kptWordMask(quint32(i)), wordOf(raw, i));
    // One check covers the image's bytes, the other the bytes as they lie in the container; with a
    // scramble the two differ.
    EXPECT_EQ(h.plainCheck, kptXorWords(raw.constData(), raw.size(), false));
    EXPECT_EQ(h.storedCheck, kptXorWords(buffer.constData(), buffer.size(), false));
    EXPECT_NE(h.plainCheck, h.storedCheck);
}

TEST_F(Kpt, PaddingOfALargerBufferEntersTheChecks)
{
    const QString plain = path("p.kpt");
    ASSERT_TRUE(createKPT(plain, image(pattern(1000)), 26, "VOS-MB", 1, 0, false, -1));
    const QString scrambled = path("s.kpt");
    ASSERT_TRUE(createKPT(scrambled, image(pattern(1000)), 26, "VOS-MB", 1, 0, true, -1));
    const QString scrambledPadded = path("sp.kpt");
    // Here the padding is added when the container is made, from 1000 to 1008 bytes, so it is
    // scrambled along with the image and counted in the header's length.
    ASSERT_TRUE(createKPT(scrambledPadded, image(pattern(1000)), 26, "VOS-MB", 1, 0, true, 1008));
    // The checks are XORs over the words of the whole buffer, so what loadKPT appends counts too.
    // A 1004-byte buffer adds one word 0xFFFFFFFF, which inverts the check and refuses the file;
    // at 1008 bytes two such words give 0. For the scrambled file, undoing the mask on words 250
    // and 251 leaves two different values, which do not cancel.
    struct Case {
        QString file;
        int buffer;
        bool loads;
        bool padded;   // the buffer ends in 0xFF after the file's 1000 bytes
    } cases[] = {
        {plain, 1000, true, true},
        {plain, 1008, true, true},    // two words 0xFFFFFFFF cancel
        {plain, 1004, false, true},   // one does not
        {scrambled, 1000, true, true},
        {scrambled, 1008, false, true},   // the padding is not scrambled in the file
        {scrambledPadded, 1008, true, false},
    };
    for (const Case& c : cases) {
        KPTHeader h{};
        // The buffer's size on entry is an input: it tells loadKPT how far to pad.
        QByteArray buffer(c.buffer, 0);
        EXPECT_EQ(loadKPT(c.file, h, buffer), c.loads) << c.file.toStdString() << " in " << c.buffer;
        EXPECT_EQ(buffer.size(), c.buffer);
        if (c.padded) {
            // With a 1000-byte buffer both sides are empty, so this row passes without testing
            // padding. The row made with size 1008 is left out because its last 8 bytes are
            // scrambled and are not 0xFF.
            EXPECT_EQ(buffer.mid(1000), QByteArray(c.buffer - 1000, char(0xFF)));
        }
    }
}

TEST_F(Kpt, BufferOneByteShortIsRefusedUntouched)
{
    const QString kpt = path("k.kpt");
    ASSERT_TRUE(createKPT(kpt, image(pattern(1000)), 26, "VOS-DSP", 1, 0, false, -1));
    KPTHeader h{};
    // The fill of 'x' makes a partial copy visible: a refusal has to come before the first byte is
    // written to the buffer.
    QByteArray buffer(999, 'x');
    EXPECT_FALSE(loadKPT(kpt, h, buffer));
    EXPECT_EQ(buffer, QByteArray(999, 'x'));
}

TEST_F(Kpt, WordTailIsNeitherCheckedNorScrambled)
{
    // Ten bytes make two whole words and a tail of two bytes. The container is 72 + 10 = 82 bytes
    // long, and the tail lies at offsets 80 and 81.
    const QByteArray raw = pattern(10);
    const QString kpt = path("t.kpt");
    ASSERT_TRUE(createKPT(kpt, image(raw), 26, "VOS-DSP", 1, 0, true, -1));
    const QByteArray file = read(kpt);
    ASSERT_EQ(file.size(), 82);
    EXPECT_EQ(file.mid(80), raw.mid(8)) << "bytes 8 and 9 stored as they are";
    const KPTHeader h = headerOf(kpt);
    // Only words 0 and 1 enter the check, although the payload has ten bytes.
    EXPECT_EQ(h.plainCheck, wordOf(raw, 0) ^ wordOf(raw, 1));
    KPTHeader loaded{};
    QByteArray buffer(10, 0);
    EXPECT_TRUE(loadKPT(kpt, loaded, buffer));
    // A changed tail byte still loads: it belongs to no word.
    const QString changed = edited(kpt, [](QByteArray& b) { b[81] = char(b[81] ^ 0x5A); }, "t2.kpt");
    EXPECT_TRUE(loadKPT(changed, loaded, buffer));
}

TEST_F(Kpt, CreateSizesPayloadAndCutsTheTarget)
{
    const QByteArray raw = pattern(1000);
    const QString img = image(raw);
    // A size of -1 takes the image's own length. A larger size pads with 0xFF, here 24 bytes for
    // 1024, and a smaller one cuts the image.
    struct Case {
        int size;
        int length;
        bool scramble;
    } cases[] = {{-1, 1000, false}, {1024, 1024, false}, {1024, 1024, true}, {512, 512, false}};
    for (const Case& c : cases) {
        // The same name serves all rows, so the last one also shows that a 512-byte payload fully
        // replaces the older 1024-byte one: leftover bytes would break the file size checked
        // below.
        const QString kpt = path("c.kpt");
        ASSERT_TRUE(createKPT(kpt, img, 26, "VOS-STP", 3, 4, c.scramble, c.size));
        const QByteArray file = read(kpt);
        const KPTHeader h = headerOf(kpt);
        ASSERT_EQ(h.length, quint32(c.length)) << c.size;
        ASSERT_EQ(file.size(), 72 + c.length);
        QByteArray payload = file.mid(72);
        if (c.scramble)
            for (int i = 0; i < c.length / 4; ++i) {
                // The scramble is undone over the padding as well, which shows that createKPT pads
                // first and scrambles afterwards. Both lengths used with a scramble divide by 4,
                // so no tail is left out.
                const quint32 w = wordOf(payload, i) ^ kptWordMask(quint32(i));
                std::memcpy(payload.data() + 4 * i, &w, 4);
            }
        // left() returns the whole image when it is shorter than the length asked for. The append
        // then adds the missing bytes, or none when the image was cut.
        QByteArray want = raw.left(c.length);
        want.append(QByteArray(c.length - want.size(), char(0xFF)));
        EXPECT_EQ(payload, want) << c.size;
    }

    // 25 UTF-8 bytes: the first 20, no terminator; a reader stops at 20.
    const QString kpt = path("long.kpt");
    ASSERT_TRUE(createKPT(kpt, img, 26, QString::fromUtf8("VOS-DSP-ÄÖÜ-0123456789"), 1, 0, false, -1));
    // The limit counts bytes, not characters: 8 for "VOS-DSP-", 6 for the three umlauts and 6 for
    // "-01234" fill the field exactly.
    const KPTHeader h = headerOf(kpt);
    // The length is given because the full field has no zero byte to end a plain C string.
    EXPECT_EQ(QByteArray(h.target, 20), QByteArray("VOS-DSP-\xC3\x84\xC3\x96\xC3\x9C-01234"));
    EXPECT_EQ(kptTarget(h), QString::fromUtf8("VOS-DSP-ÄÖÜ-01234"));
    EXPECT_EQ(kptVersion(h), "1.0");
}

TEST_F(Kpt, OnlyTheChecksDecide)
{
    const QString kpt = path("k.kpt");
    ASSERT_TRUE(createKPT(kpt, image(pattern(400)), 26, "VOS-DSP", 1, 0, false, -1));
    // The replacement is exactly 20 bytes, 13 letters and 7 zeros, so it fills the magic field and
    // leaves the target after it alone.
    const QString foreign = edited(kpt, [](QByteArray& b) { std::memcpy(b.data(), "SOMEBODY ELSE\0\0\0\0\0\0\0", 20); },
                                   "foreign.kpt");
    KPTHeader h{};
    QByteArray buffer(400, 0);
    EXPECT_TRUE(loadKPT(foreign, h, buffer)) << "the magic is never checked";
    // This constructor reads up to the first zero byte, which the replacement's zeros provide.
    EXPECT_EQ(QByteArray(h.magic), "SOMEBODY ELSE");

    // Unscrambled: the stored check must equal the plain one, even though
    // the plain one matches the payload.
    const QString differs = edited(kpt, [](QByteArray& b) { b[56] = char(b[56] ^ 1); }, "differs.kpt");
    EXPECT_FALSE(loadKPT(differs, h, buffer));
    // Offset 100 is payload byte 28, in word 7. One flipped bit in a word flips the same bit of
    // the XOR, so neither check matches any more.
    const QString payload = edited(kpt, [](QByteArray& b) { b[100] = char(b[100] ^ 1); }, "payload.kpt");
    EXPECT_FALSE(loadKPT(payload, h, buffer));

    EXPECT_FALSE(loadKPT(path("missing.kpt"), h, buffer));
    // One byte less than a header.
    EXPECT_FALSE(loadKPT(image(QByteArray(71, 0), "short.kpt"), h, buffer));
}

TEST_F(Kpt, GoldenHeader)
{
    // Twelve bytes are three words, few enough to work out the check by hand: the lowest bytes
    // give 01 ^ 05 ^ 09 = 0d, the highest 04 ^ 08 ^ 0c = 00.
    const QByteArray raw = QByteArray::fromHex("0102030405060708090a0b0c");
    const QString kpt = path("g.kpt");
    // A given stamp makes the header's time fields predictable, so that the whole header can be
    // compared byte for byte.
    const QDateTime stamp(QDate(2026, 12, 17), QTime(14, 5, 9));
    ASSERT_TRUE(createKPT(kpt, image(raw), 26, "VOS-DSP", 2, 7, false, -1, stamp));
    // Numbers are stored low byte first, so length 12 is 0c000000 and device type 26 is 1a000000.
    // The version puts the minor number first: 2.7 becomes 07 02. The stamp holds day, month and a
    // two-byte year, then second, minute and hour, so 14:05:09 is 09 05 0e. Without a scramble the
    // two checks are equal.
    const QByteArray golden = QByteArray("KESTRANE FIRMWARE\0\0\0", 20) + QByteArray("VOS-DSP", 7) + QByteArray(13, 0)
                              + QByteArray::fromHex("0c000000" "1a000000" "0702" "0000"
                                                    "0d0e0f00" "0d0e0f00"  // 0x04030201 ^ 0x08070605 ^ 0x0c0b0a09
                                                    "110cea07" "09050e00" "00000000");
    ASSERT_EQ(golden.size(), 72);
    EXPECT_EQ(read(kpt).left(72).toHex(), golden.toHex());

    // The stream operators carry the same 72 raw bytes.
    const KPTHeader h = headerOf(kpt);
    QByteArray streamed;
    {
        // QDataStream writes integers high byte first by default. Writing the header field by
        // field with it would turn the length into 0000000c, so equality with the golden bytes
        // shows that the operators pass the struct through raw.
        QDataStream out(&streamed, QIODevice::WriteOnly);
        out << h;
    }
    EXPECT_EQ(streamed, golden);
    KPTHeader back{};
    QDataStream in(streamed);
    in >> back;
    // Comparing memory also covers the spare bytes, which a comparison of named fields could miss.
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
}

TEST_F(Kpt, CreateReportsWhatFails)
{
    const QString img = image(pattern(4096));
    EXPECT_FALSE(createKPT(path("a.kpt"), path("missing.bin"), 26, "VOS-DSP", 1, 0, false, -1));
    // Of the negative sizes, -1 has a meaning; -2 is refused rather than taken as "no size".
    EXPECT_FALSE(createKPT(path("b.kpt"), img, 26, "VOS-DSP", 1, 0, false, -2));
    EXPECT_FALSE(createKPT(path("no/such/folder/c.kpt"), img, 26, "VOS-DSP", 1, 0, false, -1));

    // A write that runs out of room: false, and no partial container stays.
    bool made = true;
    {
        // The limit lasts for this block alone, so the checks after it run without it. The
        // container needs 72 + 4096 = 4168 bytes and cannot fit in 1000.
        vvtest::FileSizeLimit small(1000);
        made = createKPT(path("d.kpt"), img, 26, "VOS-DSP", 1, 0, false, -1);
    }
    EXPECT_FALSE(made);
    EXPECT_FALSE(QFile::exists(path("d.kpt")));
}

TEST_F(Kpt, ToolMakesContainers)
{
    const QString img = image(pattern(1000));
    const QString kpt = path("tool.kpt");
    // One QProcess serves all the runs, so each has to finish before the next start.
    QProcess tool;
    tool.start(VV_MKKPT_BINARY, {"--target", "VOS-STP", "--version", "3.9", "--size", "2048", "--scramble", img, kpt});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    KPTHeader h{};
    // 2048 matches --size: 1000 image bytes and 1048 of padding, which the file itself holds, so
    // the loader adds none.
    QByteArray buffer(2048, 0);
    ASSERT_TRUE(loadKPT(kpt, h, buffer));
    EXPECT_EQ(kptTarget(h), "VOS-STP");
    EXPECT_EQ(kptVersion(h), "3.9");
    // No option names the device type; 26 is what the tool uses by itself.
    EXPECT_EQ(h.deviceType, 26u);
    EXPECT_TRUE(isKPTEncrypted(h));

    tool.start(VV_MKKPT_BINARY, {"--target", "VOS-STP", path("missing.bin"), path("x.kpt")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    // Exit code 1 is for a file that cannot be used, 2 for a request that makes no sense, such as
    // a missing target.
    EXPECT_EQ(tool.exitCode(), 1);
    tool.start(VV_MKKPT_BINARY, {img, kpt});   // no target
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 2);
    // A target that no unit takes is refused and nothing is written.
    QFile::remove(kpt);
    tool.start(VV_MKKPT_BINARY, {"--target", "BOGUS", img, kpt});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_TRUE(tool.readAllStandardError().contains("no unit takes the target BOGUS"));
    EXPECT_FALSE(QFile::exists(kpt));
    // A container without firmware, which no unit takes, is not made, nor
    // one of padding only; the image is named (a file of /proc tells the size 0).
    const QString empty = image({}, "empty.bin");
    // The second value is the word the message blames. "payload" means that nothing would follow
    // the header, either because the image counts as empty or because --size is 0. "image" means
    // that --size asks for bytes but padding alone would supply them. The /proc file counts as
    // empty although reading it gives text, since the tool goes by its reported size.
    const std::pair<QStringList, QByteArray> emptyCases[] = {
        {{"--target", "VOS-DSP", empty, kpt}, "payload"},
        {{"--target", "VOS-DSP", "--size", "0", img, kpt}, "payload"},
        {{"--target", "VOS-DSP", "/proc/version", kpt}, "payload"},
        {{"--target", "VOS-DSP", "--size", "100", empty, kpt}, "image"},
        {{"--target", "VOS-DSP", "--size", "100", "/proc/version", kpt}, "image"},
    };
    for (const auto& [args, what] : emptyCases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        tool.start(VV_MKKPT_BINARY, args);
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 2);
        // The image is the last argument but one in each row, which is how its path gets into the
        // expected message.
        EXPECT_EQ(tool.readAllStandardError(),
                  "vosmik-mkkpt: " + args[args.size() - 2].toUtf8() + ": the " + what
                      + " is empty; no unit takes a container without firmware\n");
        EXPECT_FALSE(QFile::exists(kpt));
    }
}

// Whatever the image is, the container holds exactly its bytes (padded or
// cut as --size says), or the tool refuses it with the reason and writes
// nothing; nothing makes it wait.
TEST_F(Kpt, ToolTakesTheImagesBytesOrSaysWhyNot)
{
    const QByteArray raw = pattern(1000);
    const QString img = image(raw);
    const QString fifo = path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A fifo with a writer, which has already written the image into it.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // The 1000 bytes fit into the pipe's buffer, so this returns though nobody reads. The
    // descriptor is open for reading and writing, which keeps the bytes there and would let a
    // reader open the fifo without waiting.
    ASSERT_EQ(::write(writer, raw.constData(), size_t(raw.size())), ssize_t(raw.size()));
    const QString large = path("large.bin");   // one byte over, sparse
    {
        QFile f(large);
        // The grown part is a hole without disk blocks that reads as zeros; that is why the row
        // with --size 1000 expects 1000 zero bytes.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(kKptLargestImage + 1));
    }
    const QByteArray padded = raw + QByteArray(1048, char(0xFF));
    // Each row is either made, with `payload` as the exact bytes after the header, or refused,
    // with `error` and `exitCode`. The limit applies to the payload, not the image: the same large
    // file passes with --size 1000 and is refused with code 2 without it.
    struct Case {
        const char* what;
        QString image;
        int size;          // -1: no --size
        bool viaStdin;     // the image comes through a pipe
        QByteArray payload;   // empty: refused
        QString error;
        int exitCode = 1;   // when refused
    } cases[] = {
        {"a plain file", img, -1, false, raw, {}},
        {"a plain file padded", img, 2048, false, padded, {}},
        {"a plain file cut", img, 512, false, raw.left(512), {}},
        {"a pipe", "/dev/stdin", -1, true, {}, "/dev/stdin: is not a plain file"},
        {"a pipe with --size", "/dev/stdin", 262144, true, {}, "/dev/stdin: is not a plain file"},
        {"a fifo with a writer", fifo, 262144, false, {}, fifo + ": is not a plain file"},
        {"/dev/zero", "/dev/zero", 1000, false, {}, "/dev/zero: is not a plain file"},
        {"a folder", path("."), -1, false, {}, path(".") + ": is a folder, not a file"},
        // Only the bytes the payload holds are read.
        {"the start of an image larger than any unit takes", large, 1000, false, QByteArray(1000, 0), {}},
        {"an image larger than the unit takes", large, -1, false, {},
         large + ": a payload of 4259841 bytes is larger than a unit of the target VOS-STP takes (262144 bytes at most)",
         2},
    };
    const QString kpt = path("stp.kpt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList args = {"--target", "VOS-STP"};
        if (c.size != -1)
            args << "--size" << QString::number(c.size);
        const ToolRun run = runTool(args << c.image << kpt, c.viaStdin ? raw : QByteArray());
        if (c.payload.isEmpty()) {
            EXPECT_EQ(run.exitCode, c.exitCode);
            EXPECT_EQ(run.errors, ("vosmik-mkkpt: " + c.error + "\n").toStdString());
            EXPECT_FALSE(QFileInfo::exists(kpt)) << "no output";
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(read(kpt).mid(72), c.payload);
        KPTHeader h{};
        // A buffer of exactly the payload's size keeps loadKPT from padding, so the checks cover
        // just what the container holds.
        QByteArray buffer(c.payload.size(), 0);
        EXPECT_TRUE(loadKPT(kpt, h, buffer));
        // Removed so that a refused row after it can tell "no output" by the missing file.
        QFile::remove(kpt);
    }
    ::close(writer);

    // The fifo, no longer written to.
    const ToolRun run = runTool({"--target", "VOS-STP", fifo, kpt});
    // Opening a fifo for reading normally blocks until a writer appears. With the writer closed,
    // getting an answer here shows that the tool does not wait for one.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, ("vosmik-mkkpt: " + fifo + ": is not a plain file\n").toStdString());
    EXPECT_FALSE(QFileInfo::exists(kpt));
}

// The container goes only to a free name or in place of a plain file; an
// obstacle at the output, and the image under any name, stay as they were.
TEST_F(Kpt, ToolWritesOnlyAtAFreeNameOrOverAPlainFile)
{
    const QByteArray raw = pattern(1000, 3);
    // What lies at the output's name before the run. The last two make it the image itself, once
    // under its own name and once under a second name of the same file.
    enum Obstacle { None, PlainFile, LinkToImage, DanglingLink, Fifo, DeviceNode, TheImage, HardLinkToImage };
    const struct {
        const char* what;
        Obstacle obstacle;
        const char* error;   // empty: written
    } cases[] = {
        {"missing", None, ""},
        {"a plain file", PlainFile, ""},
        {"a link to the image", LinkToImage, "is a symbolic link; the container is not written through it"},
        {"a dangling link", DanglingLink, "is a symbolic link; the container is not written through it"},
        {"a fifo", Fifo, "is not a plain file; the container is not written to it"},
        {"a device node", DeviceNode, "is not a plain file; the container is not written to it"},
        {"the image itself", TheImage, "is the image itself; the container is not written over it"},
        {"the image by a hard link", HardLinkToImage, "is the image itself; the container is not written over it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New folders per row, so that the snapshots contain just this row's files. `outside`
        // holds what a write through a link would create.
        vvtest::TempDir scratch, outside;
        const QString img = QString::fromStdString(scratch.file("fw.bin"));
        {
            QFile f(img);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(raw) == raw.size());
        }
        QString out = QString::fromStdString(scratch.file("fw.kpt"));
        // Taken before the switch, which may change `out`; the obstacles are made at fw.kpt.
        const QByteArray outName = QFile::encodeName(out);
        switch (c.obstacle) {
        case None: break;
        case PlainFile: {
            QFile older(out);
            ASSERT_TRUE(older.open(QIODevice::WriteOnly) && older.write("an older container") > 0);
            break;
        }
        case LinkToImage: ASSERT_TRUE(QFile::link(img, out)); break;
        // The link's target does not exist. A tool that followed it would create the file in
        // `outside`, and the snapshot would show it.
        case DanglingLink: ASSERT_TRUE(QFile::link(QString::fromStdString(outside.file("created")), out)); break;
        case Fifo: ASSERT_EQ(::mkfifo(outName.constData(), 0600), 0); break;
        case DeviceNode:
            // Made like /dev/full (1, 7); only root may make one.
            if (::mknod(outName.constData(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
                std::cout << "[ SKIPPED  ] the device-node row: making a device node needs root\n";
                // Goes on to the next row of the loop, while the breaks leave just the switch.
                continue;
            }
            break;
        case TheImage: out = img; break;
        case HardLinkToImage: ASSERT_EQ(::link(QFile::encodeName(img).constData(), outName.constData()), 0); break;
        }
        // Taken after the obstacle is in place, so that the obstacle is part of what must not
        // change.
        const std::string before = vvtest::treeSnapshot(scratch.path()) + vvtest::treeSnapshot(outside.path());

        const ToolRun run = runTool({"--target", "VOS-DSP", img, out});

        if (*c.error) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.errors, ("vosmik-mkkpt: " + out + ": " + c.error + "\n").toStdString());
            EXPECT_EQ(vvtest::treeSnapshot(scratch.path()) + vvtest::treeSnapshot(outside.path()), before);
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(read(out).mid(72), raw);
        EXPECT_EQ(read(img), raw) << "the image as it was";
    }
}

// An image that changes while it is read gives no container: the change
// comes right after the tool's first read of it, at a point it cannot race.
TEST_F(Kpt, ToolRefusesAnImageChangedWhileItIsPacked)
{
    // More than one read's worth, so that a container would mix the versions.
    const QByteArray raw = pattern(300000, 5);
    // An old modification time: a change in place is told by it whatever the clock's grain.
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    const QString img = path("fw.bin");
    const QString kpt = path("fw.kpt");
    // The two reasons differ where the tool can say how much it got. Without --size it wants all
    // 300000 bytes, so it can notice further ones; with 262144 it stops earlier and reports just
    // the change. The cut file ends at 150000 either way, but the amount asked for differs.
    const struct {
        const char* how;
        const char* whole;   // the reason without --size
        const char* start;   // with --size 262144
    } cases[] = {
        {"append", "changed while it was read (it held more than its 300000 bytes)", "changed while it was read"},
        {"rewrite", "changed while it was read", "changed while it was read"},
        {"regrow", "changed while it was read", "changed while it was read"},
        // Cut while it is read and grown back, with its time as it was, before the tool looks again.
        {"cutback", "changed while it was read (it ended after 150000 of 300000 bytes)",
         "changed while it was read (it ended after 150000 of 262144 bytes)"},
        // The same bytes, size and time under the same name: another file all the same.
        {"replace", "was replaced while it was read", "was replaced while it was read"},
        // Other bytes at its size, its times set back: after a cut, or in place.
        {"recut", "changed while it was read", "changed while it was read"},
        {"inplace", "changed while it was read", "changed while it was read"},
    };
    for (const auto& [how, whole, start] : cases)
        for (const QStringList& size : {QStringList(), QStringList{"--size", "262144"}}) {
            SCOPED_TRACE(std::string(how) + " " + size.join(' ').toStdString());
            const char* error = size.isEmpty() ? whole : start;
            QFile::remove(kpt);
            // Restores the image, since the run before has changed or replaced it. The returned
            // path must equal `img`, because that is the file the tool and the preloaded library
            // are told about.
            ASSERT_EQ(image(raw, "fw.bin"), img);
            // Has to follow the write, which sets the modification time to the present.
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(img).constData(), old, 0), 0);

            // The variables are set for this one child: the library preloaded there makes the
            // change named by VV_CHANGE_HOW to the image, while the test process reads its files
            // undisturbed.
            const ToolRun run = kpttest::runMkkpt(QStringList{"--target", "VOS-DSP"} + size + QStringList{img, kpt}, {},
                                                  {{"LD_PRELOAD", VV_CHANGE_ON_READ},
                                                   {"VV_CHANGE_FILE", img},
                                                   {"VV_CHANGE_HOW", how}});

            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.errors, ("vosmik-mkkpt: " + img + ": " + error + "; no container is made\n").toStdString());
            // Hidden files are listed too, because the tool's private file has a name that begins
            // with a dot.
            EXPECT_EQ(QDir(path(".")).entryList(QDir::Files | QDir::Hidden).join(" "), "fw.bin") << "no output";
        }
}

// Whatever takes the output's name between the check and the rename, the
// rename only replaces the name: nothing behind it is written. A folder
// there cannot be replaced: the write fails, and nothing of it stays.
TEST_F(Kpt, OutputNameChangedBeforeTheRenameIsReplacedNeverWrittenThrough)
{
    const QByteArray raw = pattern(5000, 6);
    enum Change { Removed, LinkToOther, LinkToImage, HardLinkToImage, Fifo, Folder };
    const struct {
        const char* what;
        Change change;
        bool made;
    } cases[] = {
        {"removed", Removed, true},
        {"a link to another file", LinkToOther, true},
        {"a link to the image", LinkToImage, true},
        {"a hard link to the image", HardLinkToImage, true},
        {"a fifo", Fifo, true},
        {"a folder", Folder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The other file lies in a folder of its own, so a snapshot of that folder shows a write
        // through the link, whatever happens beside the output.
        vvtest::TempDir scratch, outside;
        const QString img = QString::fromStdString(scratch.file("fw.bin"));
        const QString other = QString::fromStdString(outside.file("other"));
        const QString out = QString::fromStdString(scratch.file("fw.kpt"));
        for (const QString& file : {img, other}) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(raw) == raw.size());
        }
        {
            QFile older(out);
            // At the first check the output must be a plain file, which the tool agrees to
            // replace. The hook also relies on it: its unlink has to succeed.
            ASSERT_TRUE(older.open(QIODevice::WriteOnly) && older.write("an older container") > 0);
        }
        const std::string outsideBefore = vvtest::treeSnapshot(outside.path());
        const QByteArray outName = QFile::encodeName(out);
        // The hook lives in this process, so the test calls createKPT directly instead of starting
        // the tool. It runs after the output's name was checked and before the rename, and puts
        // something else at that name. A failed ASSERT inside leaves just the lambda.
        ToolOutput::setBeforeRenameHookForTests([&] {
            ASSERT_EQ(::unlink(outName.constData()), 0);
            switch (c.change) {
            case Removed: break;
            case LinkToOther: ASSERT_TRUE(QFile::link(other, out)); break;
            case LinkToImage: ASSERT_TRUE(QFile::link(img, out)); break;
            case HardLinkToImage: ASSERT_EQ(::link(QFile::encodeName(img).constData(), outName.constData()), 0); break;
            case Fifo: ASSERT_EQ(::mkfifo(outName.constData(), 0600), 0); break;
            case Folder: ASSERT_EQ(::mkdir(outName.constData(), 0700), 0); break;
            }
        });
        QString error;
        const bool made = createKPT(out, img, 26, "VOS-DSP", 1, 0, false, -1, QDateTime(), &error);
        // The hook refers to this row's local variables, so it must be cleared before they go out
        // of scope.
        ToolOutput::setBeforeRenameHookForTests({});

        EXPECT_EQ(made, c.made) << error.toStdString();
        EXPECT_EQ(read(img), raw) << "the image as it was";
        EXPECT_EQ(vvtest::treeSnapshot(outside.path()), outsideBefore);
        const QStringList left = QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left.join(' '), "fw.bin fw.kpt") << "nothing of the tool's own stays";
        if (c.made) {
            // Reading `out` would follow a link, so the bytes alone cannot prove that the name
            // itself was replaced.
            EXPECT_EQ(QFileInfo(out).isSymLink(), false);
            EXPECT_EQ(read(out).mid(72), raw);
        } else {
            // rename() cannot put a plain file in place of a folder and fails with EISDIR, which
            // has to reach the caller as the reason.
            EXPECT_EQ(error, out + ": " + systemReason(EISDIR));
            EXPECT_TRUE(QFileInfo(out).isDir());
        }
    }
}

// With the output's name swapped between a plain file and links to the
// image and to another file, as another user may do in a shared folder, the
// tool runs many times: neither file behind a link ever changes, however the
// swaps fall among the tool's steps.
TEST_F(Kpt, ToolNeverWritesThroughANameSwappedWhileItRuns)
{
    vvtest::TempDir shared, outside;
    const std::filesystem::path img = shared.path() / "fw.bin";
    const std::filesystem::path victim = outside.path() / "victim";
    const QByteArray raw = pattern(262144, 7);
    // Both files hold the bare image. A container written through a link would start with a header
    // and so change them.
    for (const auto& file : {img, victim}) {
        QFile f(QString::fromStdString(file.string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(raw) == raw.size());
    }
    const std::string outsideBefore = vvtest::treeSnapshot(outside.path());
    const std::filesystem::path out = shared.path() / "fw.kpt";
    {
        // The block ends the swapper before the last checks, which need the shared folder to hold
        // still.
        const vvtest::NameSwapper swapper(out, {img, victim});
        for (int run = 0; run < 300; ++run) {
            const ToolRun result = runTool({"--target", "VOS-DSP", QString::fromStdString(img.string()),
                                            QString::fromStdString(out.string())});
            // Either outcome is right: the tool may find a plain file at its check and write, or
            // find a link and refuse with 1. What counts is that the files behind the links stay
            // the same.
            ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1) << run << ": " << result.errors;
            // Checked after each run so that a failure names the run that caused it. The image
            // lies in the shared folder, where names keep changing, and is compared after the
            // loop.
            ASSERT_EQ(vvtest::treeSnapshot(outside.path()), outsideBefore) << "after run " << run;
        }
    }
    EXPECT_EQ(vvtest::treeSnapshot(outside.path()), outsideBefore);
    QFile f(QString::fromStdString(img.string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), raw) << "the image as it was";
    const QStringList left = QDir(QString::fromStdString(shared.path().string()))
                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left.join(' '), "fw.bin fw.kpt") << "nothing of the tool's own stays";
}

// A killed tool leaves its private file beside the output. The next write of
// that output into the folder removes it, and nothing else: not a file of
// another form or of another output, not what is no plain file of the
// user's with one name and some content, and not the file of a tool that is
// still writing (it holds its file locked).
TEST_F(Kpt, ToolRemovesOnlyTheLeftoversOfItsOwnOutput)
{
    vvtest::TempDir scratch, outside;
    const QByteArray raw = pattern(5000, 8);
    const QString img = QString::fromStdString(scratch.file("fw.bin"));
    const QString victim = QString::fromStdString(outside.file("victim"));
    for (const QString& file : {img, victim}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(raw) == raw.size());
    }
    // Left is a real leftover. The others carry a fitting name but differ in one property that
    // must protect them: no content, a second name, not a plain file, a lock held on it, or
    // another owner.
    enum Kind { Left, Empty, TwoNames, Link, Folder, Fifo, Locked, OthersFile };
    // The Left rows try the name: a dot, the output's name, a dot, 1 to 16 lowercase hex digits
    // and ".part". One digit and sixteen are removed; seventeen, none, capitals or a dash are
    // kept, as is anything before or after the form.
    const struct {
        const char* name;
        Kind kind;
        bool removed;
    } cases[] = {
        {".fw.kpt.3fa9c1e2d4b5a687.part", Left, true},
        {".fw.kpt.a.part", Left, true},
        {".fw.kpt.3FA9C1E2.part", Left, false},
        {".fw.kpt.3fa9c1e2d4b5a6870.part", Left, false},   // 17 digits
        {".fw.kpt.3fa9-1e2.part", Left, false},
        {".fw.kpt..part", Left, false},
        {".fw.kpt.3fa9.part.old", Left, false},
        {"fw.kpt.3fa9.part", Left, false},
        {".fw.kpt.3fa9.vvpart", Left, false},
        {".other.kpt.3fa9.part", Left, false},   // another output's
        {".fw.kpt.1234.part", Empty, false},
        {".fw.kpt.5678.part", TwoNames, false},
        {".fw.kpt.9abc.part", Link, false},
        {".fw.kpt.def0.part", Folder, false},
        {".fw.kpt.beef.part", Fifo, false},
        {".fw.kpt.cafe.part", Locked, false},
        {".fw.kpt.f00d.part", OthersFile, false},
    };
    // A flock lock lasts while its open file does, so these descriptors must stay open until the
    // tool has finished.
    std::vector<int> locks;
    // "keep" is the second name that the TwoNames row gives its file; fw.kpt is the container the
    // run itself makes.
    QStringList kept = {"fw.bin", "fw.kpt", "keep"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = QString::fromStdString(scratch.file(c.name));
        const QByteArray name = QFile::encodeName(file);
        const auto write = [&](const QByteArray& content) {
            QFile f(file);
            return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
        };
        switch (c.kind) {
        case Left: ASSERT_TRUE(write("half a container")); break;
        case Empty: ASSERT_TRUE(write({})); break;
        case TwoNames:
            ASSERT_TRUE(write("half a container"));
            ASSERT_EQ(::link(name.constData(), scratch.file("keep").c_str()), 0);
            break;
        // The link leads to the victim, so the snapshot of `outside` shows if the tool touched the
        // file behind it.
        case Link: ASSERT_TRUE(QFile::link(victim, file)); break;
        case Folder: ASSERT_EQ(::mkdir(name.constData(), 0700), 0); break;
        case Fifo: ASSERT_EQ(::mkfifo(name.constData(), 0600), 0); break;
        case Locked: {
            ASSERT_TRUE(write("half a container"));
            const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // LOCK_NB makes a lock that cannot be had fail the test at once instead of hanging it.
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            locks.push_back(fd);
            break;
        }
        case OthersFile:
            ASSERT_TRUE(write("half a container"));
            // Only root may give a file away.
            if (::geteuid() != 0) {
                std::cout << "[ SKIPPED  ] the other user's row: giving a file away needs root\n";
                // Without the change of owner this would be an ordinary leftover, so it is taken
                // away and, through the continue, not added to `kept`.
                ASSERT_TRUE(QFile::remove(file));
                continue;
            }
            vvtest::giveToOrdinaryUser(name.toStdString());
            break;
        }
        if (!c.removed)
            kept << c.name;
    }
    const std::string outsideBefore = vvtest::treeSnapshot(outside.path());

    const ToolRun run = runTool({"--target", "VOS-DSP", img, QString::fromStdString(scratch.file("fw.kpt"))});

    for (const int fd : locks)
        ::close(fd);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(read(QString::fromStdString(scratch.file("fw.kpt"))).mid(72), raw);
    // Sorted to match the listing, which comes by name, since the rows were added in table order.
    kept.sort();
    // QDir::System is needed for the fifo's row: on Unix, QDir leaves fifos out of a listing
    // without it.
    EXPECT_EQ(QDir(QString::fromStdString(scratch.path().string()))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
                  .join(' '),
              kept.join(' '));
    EXPECT_EQ(vvtest::treeSnapshot(outside.path()), outsideBefore);
}

// A tool that writes the same output while another one's file is still being
// written leaves that file alone: both containers are made, one after the
// other.
TEST_F(Kpt, ToolLeavesTheFileOfARunningToolAlone)
{
    vvtest::TempDir scratch;
    // Different seeds and lengths, so the final container shows whose bytes it holds.
    const QByteArray ours = pattern(5000, 9), theirs = pattern(4000, 10);
    const QString img = QString::fromStdString(scratch.file("fw.bin"));
    const QString other = QString::fromStdString(scratch.file("other.bin"));
    const QString out = QString::fromStdString(scratch.file("fw.kpt"));
    for (const auto& [file, bytes] : {std::pair{img, ours}, std::pair{other, theirs}}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    ToolRun meanwhile;
    // At this point our private file is written but not yet renamed. The second tool then runs
    // from start to end on the same output, looking for leftovers while ours lies there. It is a
    // process of its own, where this hook is not set, so the hook does not call itself again.
    ToolOutput::setBeforeRenameHookForTests([&] { meanwhile = runTool({"--target", "VOS-DSP", other, out}); });
    QString error;
    const bool made = createKPT(out, img, 26, "VOS-DSP", 1, 0, false, -1, QDateTime(), &error);
    ToolOutput::setBeforeRenameHookForTests({});

    EXPECT_EQ(meanwhile.exitCode, 0) << meanwhile.errors;
    // Had the second tool removed our private file as a leftover, there would be nothing to rename
    // and this would fail.
    EXPECT_TRUE(made) << error.toStdString();
    // The other container was in place first, and our rename then replaced it.
    EXPECT_EQ(read(out).mid(72), ours) << "renamed last";
    EXPECT_EQ(QDir(QString::fromStdString(scratch.path().string()))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)
                  .join(' '),
              "fw.bin fw.kpt other.bin");
}
