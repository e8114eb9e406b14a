// Parameter files, the slave report, the settings store serializer, the
// measurement set-up values and the session store.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSize>
#include <QTextStream>

#include <array>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "params/params.h"
#include "params/params_serializer.h"
#include "params/session_settings.h"
#include "params/settings_file.h"
#include "params/settings_params_serializer.h"
#include "params/slave_params_serializer.h"
#include "tests/common/test_util.h"

// Every fsync() and ftruncate() of this test binary passes through here, so
// that a test can see in which order a save syncs and cuts its file: while
// `g_watched` names a file, each such call on it is recorded with what the
// file holds at that moment.
namespace {

// One recorded call, together with the content the file had just before it took effect.
struct FileCall {
    char what;          // 's' sync, 'c' cut
    QByteArray content; // the file's content when the call was made
};
// Guards g_watched and g_calls. The replaced functions serve every caller in the process, so a
// call may come from another thread.
std::mutex g_callsMutex;
// Compared with the target of the descriptor's link in /proc, so it has to be the full path. While
// it is empty nothing is recorded.
std::string g_watched;
std::vector<FileCall> g_calls;

// Finds out which file a descriptor belongs to and, if it is the watched one, stores its present
// content. The two functions below call it before the real call, so a cut is recorded with the
// bytes that it is about to remove.
void recordCall(char what, int fd)
{
    std::lock_guard lock(g_callsMutex);
    if (g_watched.empty())
        return;
    char target[4096];
    // readlink() does not end the text with a zero, so the length it returns is used to build the
    // string.
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, size_t(n)) != g_watched)
        return;
    struct stat info {};
    QByteArray content;
    if (::fstat(fd, &info) == 0) {
        content.resize(qsizetype(info.st_size));
        // pread() leaves the file offset alone, so the save being watched goes on where it was. If
        // the read fails its -1 becomes 0, and an empty content is recorded.
        content.resize(std::max<qsizetype>(0, ::pread(fd, content.data(), size_t(content.size()), 0)));
    }
    g_calls.push_back({what, content});
}

// Looks up the definition that follows this program's own in the search order, which is the C
// library's. Looking the name up in the ordinary way would find the function below and call it
// without end.
template <class F>
F realFunction(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// The C linkage gives it the plain name, so calls in the process are bound to it in place of the
// library's. It records and then passes the call on, result and errno included.
extern "C" int fsync(int fd)
{
    // Looked up at the first call and kept; the initialization of a local static is safe against
    // two threads arriving together.
    static const auto real = realFunction<int (*)(int)>("fsync");
    recordCall('s', fd);
    return real(fd);
}

extern "C" int ftruncate(int fd, off_t length)
{
    static const auto real = realFunction<int (*)(int, off_t)>("ftruncate");
    // Recorded even if the real call then fails, as it is made before.
    recordCall('c', fd);
    return real(fd, length);
}

namespace {

// Creates the file or replaces its content, and returns the full path. The QFile closes as the
// function returns, so the bytes are on the file before the caller goes on.
QString writeFile(const vvtest::TempDir& dir, const char* name, const QByteArray& content)
{
    const QString path = QString::fromStdString(dir.file(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

// A file that cannot be opened fails the test at this point without stopping it, and reads as
// empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// A parameter file its user may write, in a folder where that user may not
// create a file. Root ignores permission bits, so as root the file belongs to
// the ordinary user, whose file-system identity vvtest::asOrdinaryUser takes.
class LockedFolder {
public:
    LockedFolder(const vvtest::TempDir& dir, const QByteArray& content)
        : m_folder(dir.file("locked")), m_file(QString::fromStdString(m_folder + "/params.txt"))
    {
        std::filesystem::create_directory(m_folder);
        // The file has to be made while the folder still takes new ones.
        QFile file(m_file);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        // Closed before the owner or the mode changes, so that no byte is still in the buffer.
        file.close();
        const QByteArray native = QFile::encodeName(m_file);
        if (geteuid() == 0) {
            // The user reaches the folder and owns the file; the folder stays root's.
            EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
            vvtest::giveToOrdinaryUser(native.toStdString());
        } else {
            // Without root the folder is the user's own, and taking away its write bit is enough
            // to refuse new files. The file keeps its mode and stays writable.
            EXPECT_EQ(chmod(m_folder.c_str(), 0555), 0);
        }
    }
    // Gives the write bit back, or the temporary folder around it could not be cleared by an
    // ordinary user. The object must therefore be declared after its TempDir, so that it goes
    // first.
    ~LockedFolder() { chmod(m_folder.c_str(), 0755); }

    QString folder() const { return QString::fromStdString(m_folder); }
    QString file() const { return m_file; }

private:
    // Declared before m_file, which the constructor builds from it.
    std::string m_folder;
    QString m_file;
};

// Tells a file written in place, which keeps its number, from one replaced by a rename, which does
// not. Gives 0 when the file cannot be looked at.
ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// One serializer of each file kind, each with more than 40 bytes to write.
struct FileKinds {
    SimpleParamsSerializer params;
    SlaveParamsSerializer report;
    FileKinds()
    {
        // Ten lines of 25 bytes and ten of 26, 510 in all.
        for (int i = 0; i < 20; ++i)
            params.store(QString("Params.key%1").arg(i), "1234567890");
        // These keys have labels in the report; a key without one is not written and would add
        // nothing to the size. The three lines make 74 bytes.
        report.store("SlaveParams.defaults.nch", "1024");
        report.store("SlaveParams.defaults.calGainADC0", "0.98");
        report.store("SlaveParams.defaults.calOffsetADC0", "1.5");
    }
    // The pointers lead into this object and are good for as long as it lives.
    std::array<ParamsSerializer*, 2> all() { return {&params, &report}; }
};

} // namespace

// Covers what reading does to a line: the prefix added to keys, the numbers converted for certain
// keys, the blanks reduced, and the lines that are passed over.
TEST(SimpleParamsSerializer, ReadsLinesWithSpecialKeys)
{
    vvtest::TempDir dir;
    const QString path = writeFile(dir, "in.txt",
        "Ethernet.IP = 192.168.1.10\n"
        "SlaveParams.actual.Flags = 0x1F\n"
        "SlaveParams.defaults.ppCs137 = 66200\n"
        "SlaveParams.actual.fwhmCs137 = 7,5\n"
        "Params.dpdata0 = 12\n"
        "Params.dpdata1 = 0x100000000\n"
        "params.SHOW_DOSE = 0XfF\n"
        "Params.setup_iwrap = 0xzz\n"
        "Params.two = a = b\n"
        "Params.empty =\n"
        " = orphan\n"
        "a line without an equals sign\n"
        "Params.comma = 1,5\n"
        "Params.blanks =   a \t  b   \n"
        "Params.manual_mode_passphrase =  open  sesame \n"
        "  Params.spaced \t key   = v\n"
        "Params.repeat = first\n"
        "Params.repeat = second\n"
        "Params.Case = upper\n"
        "Params.case = lower\n"
        "Grüße = ä\n");
    SimpleParamsSerializer s(path);

    // The 21 lines leave 18 entries. The one with two "=" and the one with none are dropped, and
    // the repeated key keeps its last value. A hex number above 32 bits, or one with no valid
    // digits, reads as 0. ppCs137 and fwhmCs137 are divided by 100, so "7,5" becomes 0.075. The
    // pass phrase alone keeps its blanks, save the one after the "=".
    const QHash<QString, QString> expected = {
        {"Params.Ethernet.IP", "192.168.1.10"},
        {"SlaveParams.actual.Flags", "31"},
        {"SlaveParams.defaults.ppCs137", "662"},
        {"SlaveParams.actual.fwhmCs137", "0.075"},
        {"Params.dpdata0", "12"},
        {"Params.dpdata1", "0"},
        {"params.SHOW_DOSE", "255"},
        {"Params.setup_iwrap", "0"},
        {"Params.empty", ""},
        {"Params.", "orphan"},
        {"Params.comma", "1.5"},
        {"Params.blanks", "a b"},
        {"Params.manual_mode_passphrase", " open  sesame "},
        {"Params.spaced key", "v"},
        {"Params.repeat", "second"},
        {"Params.Case", "upper"},
        {"Params.case", "lower"},
        {QString::fromUtf8("Params.Grüße"), QString::fromUtf8("ä")},
    };
    // Compared as a whole, so a dropped line that left an entry behind would show.
    EXPECT_EQ(s.values(), expected);
}

// The opposite way: decimal values of certain keys go out as hex, the two ppCs137 values are
// multiplied by 100, and some keys are left out of the file.
TEST(SimpleParamsSerializer, WritesSortedLinesWithSpecialKeys)
{
    vvtest::TempDir dir;
    SimpleParamsSerializer s;
    s.store("SlaveParams.actual.Flags", "31");
    s.store("Params.dpdata0", "12");
    s.store("Params.dpdata1", "0x12");        // not decimal
    s.store("Params.bt_hf_type", "4294967296"); // above 32 bits
    s.store("SlaveParams.defaults.ppCs137", "1.25");
    s.store("SlaveParams.actual.ppCs137", "662");
    // This key and the six after it are held in the store but do not reach the file: serial
    // numbers, model entries, and keys with nothing behind "Params".
    s.store("PARAMS.SERIAL_NO", "O71-1");
    s.store("Kestrane serial number", "x");
    s.store("Params.model.LX-610.has_gm", "1");
    s.store("Params.Model Standard", "1");
    s.store("Params", "1");
    s.store("Params.", "1");
    s.store("", "1");
    // The blank at the end makes this a different key from the serial number, so it is written.
    s.store("Params.serial_no ", "kept");
    s.store("Params.manual_mode_passphrase", " open  sesame ");
    // Differs from the next key in case alone. Both are kept, and the capital sorts first.
    s.store("Params.b", "2");
    s.store("Params.B", "1");
    ASSERT_TRUE(s.saveAll(QString::fromStdString(dir.file("out.txt"))));

    // 10 of the 17 entries are written. 31 becomes 0x1f and 12 becomes 0xc; "0x12" is no decimal
    // number and 4294967296 is one more than 32 bits hold, so both are written as 0x0. 1.25
    // becomes 125.
    EXPECT_EQ(readFile(QString::fromStdString(dir.file("out.txt"))),
              QByteArray("Params.B = 1\n"
                         "Params.b = 2\n"
                         "Params.bt_hf_type = 0x0\n"
                         "Params.dpdata0 = 0xc\n"
                         "Params.dpdata1 = 0x0\n"
                         "Params.manual_mode_passphrase =  open  sesame \n"
                         "Params.serial_no  = kept\n"
                         "SlaveParams.actual.Flags = 0x1f\n"
                         "SlaveParams.actual.ppCs137 = 66200\n"
                         "SlaveParams.defaults.ppCs137 = 125\n"));
    // Saving leaves the store as it was.
    EXPECT_EQ(s.values().size(), 17);
    // The store keeps the decimal form; the conversion to 0xc is made for the file alone.
    EXPECT_EQ(s.load("Params.dpdata0", "?"), "12");
}

// What is read, written and read again must be the same, although the file and the store hold some
// values in different forms.
TEST(SimpleParamsSerializer, RoundTripKeepsSpecialValuesAndErrorMask)
{
    vvtest::TempDir dir;
    const QString first = writeFile(dir, "first.txt",
        "Params.error_mask = 0x1F\n"
        "SlaveParams.defaults.Oscillator = 0xdeadbeef\n"
        "SlaveParams.defaults.fwhmCs137 = 812\n"
        "Params.manual_mode_passphrase =  pass phrase \n"
        "Params.serial_no = O71-000123\n"
        "Params.Ethernet.Port = 4444\n");
    SimpleParamsSerializer a(first);
    EXPECT_EQ(a.load("Params.error_mask", "?"), "31");

    const QString second = QString::fromStdString(dir.file("second.txt"));
    ASSERT_TRUE(a.saveAll(second));
    EXPECT_TRUE(readFile(second).contains("Params.error_mask = 0x1f\n"));
    SimpleParamsSerializer b(second);

    QHash<QString, QString> expected = a.values();
    // The first file gave this entry to the store, but a save leaves it out, so the second store
    // lacks it.
    expected.remove("Params.serial_no");
    EXPECT_EQ(b.values(), expected);
    // 0xdeadbeef fills all 32 bits, so it must be handled without a sign or it would come back
    // negative.
    EXPECT_EQ(b.load("SlaveParams.defaults.Oscillator", "?"), "3735928559");
    // 812 in the file is 8.12 in the store; saving multiplied it again and the second reading
    // divided it.
    EXPECT_EQ(b.load("SlaveParams.defaults.fwhmCs137", "?"), "8.12");
    EXPECT_EQ(b.load("Params.manual_mode_passphrase", "?"), " pass phrase ");

    // Written again, the file is the same.
    const QString third = QString::fromStdString(dir.file("third.txt"));
    ASSERT_TRUE(b.saveAll(third));
    // From the second writing on the form is settled: sorted, hex in small letters, nothing left
    // to drop.
    EXPECT_EQ(readFile(third), readFile(second));
}

TEST(SimpleParamsSerializer, PathKeysAndDefaults)
{
    SimpleParamsSerializer s;
    // The empty element in the path is skipped and adds no second dot, so the entry can be found
    // under "Params.DSP.Enabled" by either form of load().
    s.store(QStringList{"Params", "", "DSP"}, "Enabled", "1");
    EXPECT_EQ(s.load("Params.DSP.Enabled", "?"), "1");
    EXPECT_EQ(s.load(QStringList{"Params", "DSP"}, "Enabled", "?"), "1");
    s.store("Params.x", "5");
    EXPECT_EQ(s.load(QStringList{"Params", ""}, "x", "?"), "5");
    EXPECT_EQ(s.load(QStringList{"Params"}, "missing", "dflt"), "dflt");
    EXPECT_EQ(s.load("params.x", "dflt"), "dflt"); // keys are case-sensitive
}

TEST(SimpleParamsSerializer, UnreadableAndUnwritableFiles)
{
    vvtest::TempDir dir;
    // createSerializer() returns the general type, so it is cast to get at values(). A file that
    // is not there leaves an empty store.
    EXPECT_TRUE(std::static_pointer_cast<SimpleParamsSerializer>(
                    SimpleParamsSerializer::createSerializer(QString::fromStdString(dir.file("missing.txt"))))
                    ->values()
                    .isEmpty());

    SimpleParamsSerializer s;
    s.store("Params.a", "1");
    // The folder does not exist. The failed save costs the store nothing.
    EXPECT_FALSE(s.saveAll(QString::fromStdString(dir.file("no/such/folder/out.txt"))));
    EXPECT_EQ(s.load("Params.a", "?"), "1");

    const QString empty = QString::fromStdString(dir.file("empty.txt"));
    // With nothing to write, the save still succeeds and makes an empty file.
    ASSERT_TRUE(SimpleParamsSerializer().saveAll(empty));
    EXPECT_TRUE(QFile::exists(empty));
    EXPECT_EQ(QFile(empty).size(), 0);
}

// The file has one line to an entry and one "=" to a line, so a value with either in it would not
// read back. The save must refuse it whole, without writing the entries that are good.
TEST(SimpleParamsSerializer, RefusesAValueTheFileCannotHold)
{
    const struct {
        const char* value;
        const char* held;
    } cases[] = {
        {"abc=123", "holds \"=\""},
        {"=", "holds \"=\""},
        {"two\nlines", "holds a line break"},
        {"two\rlines", "holds a line break"},
        {"two\r\nlines", "holds a line break"},
    };
    vvtest::TempDir dir;
    const QByteArray old = "Params.kept = 1\n";
    const QString path = writeFile(dir, "kept.txt", old);
    const QString created = QString::fromStdString(dir.file("new.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SimpleParamsSerializer s;
        s.store("Params.a", "1");
        s.store("Params.manual_mode_passphrase", c.value);
        // Once over a file that exists and once where there is none: the first must keep its
        // bytes, the second must not appear.
        for (const QString& target : {path, created}) {
            EXPECT_FALSE(s.saveAll(target));
            EXPECT_TRUE(s.errorString().contains("\"Params.manual_mode_passphrase\" " + QString(c.held)))
                << s.errorString().toStdString();
        }
        EXPECT_EQ(readFile(path), old);
        EXPECT_FALSE(QFile::exists(created));
    }

    // Values written as numbers, and keys never written, hold nothing of the kind in the file.
    SimpleParamsSerializer s;
    // Each of these three holds a forbidden character that never gets into the file. The first two
    // are written as numbers, and being none they become 0; the serial number is not written at
    // all.
    s.store("SlaveParams.actual.Flags", "a=b");
    s.store("SlaveParams.actual.ppCs137", "1\n2");
    s.store("Params.serial_no", "x=y");
    // Blanks and a comma are allowed in a value.
    s.store("Params.a", "a b, c");
    ASSERT_TRUE(s.saveAll(created)) << s.errorString().toStdString();
    EXPECT_TRUE(s.errorString().isEmpty());
    EXPECT_EQ(readFile(created), QByteArray("Params.a = a b, c\n"
                                            "SlaveParams.actual.Flags = 0x0\n"
                                            "SlaveParams.actual.ppCs137 = 0\n"));
}

// The readers are given things that would take all memory, never end or never open. Each must be
// refused with its own message, for the parameter file and for the report alike.
TEST(KeyValueParamsSerializer, ReadersRefuseWhatIsNoParameterFile)
{
    vvtest::TempDir dir;
    const QString fifo = QString::fromStdString(dir.file("fifo"));
    // Opening a pipe for reading waits until somebody writes to it, so a reader that simply opened
    // it would hang here. The watchdog further down is there for that case.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = QString::fromStdString(dir.file("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // 200 MB that take no room on the disk.
    vvtest::TempDir elsewhere;
    const QString big = QString::fromStdString(elsewhere.file("big.txt"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(200'000'000));
    }
    // The big file lies outside the folder of the snapshot, so its size and time are compared
    // instead.
    const QString bigBefore = QFileInfo(big).lastModified().toString(Qt::ISODateWithMs);
    const QString limit = QString::number(KeyValueParamsSerializer::kFileSizeLimit);
    const struct {
        QString path, error;
    } cases[] = {
        {big, big + ": is larger than a parameter file can be (" + limit + " bytes at most)"},
        {"/dev/zero", "/dev/zero: is not a plain file"},
        {fifo, fifo + ": is not a plain file"},
        {folder, folder + ": is a folder, not a file"},
    };
    const std::string before = vvtest::treeSnapshot(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        std::shared_ptr<KeyValueParamsSerializer> params, report;
        {
            // Spans both constructors, as they read the file, and ends before the results are
            // checked.
            const vvtest::FifoWatchdog watchdog(fifo.toStdString());
            params = std::make_shared<SimpleParamsSerializer>(c.path);
            report = std::make_shared<SlaveParamsSerializer>(c.path);
        }
        for (const auto& s : {params, report}) {
            ASSERT_TRUE(s);
            // A refused file leaves nothing in the store, not even the part that could have been
            // read.
            EXPECT_TRUE(s->values().isEmpty());
            EXPECT_EQ(s->errorString().toStdString(), c.error.toStdString());
        }
    }
    EXPECT_EQ(vvtest::treeSnapshot(dir.path()), before);
    EXPECT_EQ(QFileInfo(big).size(), 200'000'000);
    EXPECT_EQ(QFileInfo(big).lastModified().toString(Qt::ISODateWithMs), bigBefore);

    // A file that reads says nothing.
    const QString good = writeFile(elsewhere, "good.txt", "Params.a = 1\n");
    SimpleParamsSerializer s(good);
    EXPECT_EQ(s.load("Params.a", "?"), "1");
    EXPECT_TRUE(s.errorString().isEmpty());
}

// The write is broken off halfway by a limit on the file size. The old file must stand as it was,
// since the new one takes its place only when complete.
TEST(KeyValueParamsSerializer, FailedWriteLeavesTheOldFile)
{
    vvtest::TempDir dir;
    const QByteArray old = "Params.kept = 1\n";
    FileKinds kinds;
    for (ParamsSerializer* s : kinds.all()) {
        // Written again for each kind, because the pass before ended with a good save over it.
        const QString path = writeFile(dir, "kept.txt", old);
        {
            // Both kinds have more than 40 bytes to write, so both run into the limit. It is
            // confined to this block, and the save below runs without it.
            vvtest::FileSizeLimit limit(40);
            EXPECT_FALSE(s->saveAll(path));
        }
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files),
                  QStringList {"kept.txt"}) << "no temporary file is left behind";
        // Without the limit it is written whole.
        ASSERT_TRUE(s->saveAll(path));
        EXPECT_GT(readFile(path).size(), 40);
    }
}

// What a save writes the readers must be able to take, so both sides keep to the same bound, which
// is itself still allowed.
TEST(KeyValueParamsSerializer, SaveBeyondTheReadersBoundWritesNothing)
{
    const qint64 limit = KeyValueParamsSerializer::kFileSizeLimit;
    // "Params.big = " and the value and a line end: the file at the bound reads back.
    const QString atBound(int(limit - 14), QLatin1Char('7'));
    vvtest::TempDir dir;
    const QString fits = QString::fromStdString(dir.file("fits.txt"));
    {
        SimpleParamsSerializer s;
        s.store("Params.big", atBound);
        ASSERT_TRUE(s.saveAll(fits)) << s.errorString().toStdString();
        ASSERT_EQ(QFileInfo(fits).size(), limit);
        SimpleParamsSerializer back(fits);
        EXPECT_TRUE(back.errorString().isEmpty()) << back.errorString().toStdString();
        EXPECT_EQ(back.load("Params.big", "?"), atBound);
    }

    // One byte more, in a parameter file and in a segment's report.
    SimpleParamsSerializer params;
    params.store("Params.big", atBound + "7");
    params.store("Params.small", "1");
    SlaveParamsSerializer report;
    // The value alone is as long as the bound, so the label and the line end take the report over
    // it.
    report.store("SlaveParams.defaults.nch", QString(int(limit), QLatin1Char('7')));
    const QByteArray old = "Params.kept = 1\n";
    // The number of bytes differs between the two kinds, so the text before and after it is
    // compared and the number itself is left open.
    auto expectRefused = [&](ParamsSerializer& s, const QString& path) {
        EXPECT_FALSE(s.saveAll(path));
        EXPECT_TRUE(s.errorString().startsWith(path + ": the parameters take "))
            << s.errorString().toStdString();
        EXPECT_TRUE(s.errorString().endsWith(" bytes, more than a parameter file can be ("
                                             + QString::number(limit) + " bytes at most). Nothing was written."))
            << s.errorString().toStdString();
    };
    for (ParamsSerializer* s : std::array<ParamsSerializer*, 2>{&params, &report}) {
        // Through a temporary file: the file keeps its content, no new one is made.
        vvtest::TempDir folder;
        const QString kept = writeFile(folder, "kept.txt", old);
        const QString created = QString::fromStdString(folder.file("new.txt"));
        expectRefused(*s, kept);
        expectRefused(*s, created);
        EXPECT_EQ(readFile(kept), old);
        // Hidden files are listed too, so that a temporary file with a dot in front of its name
        // would be seen.
        EXPECT_EQ(QDir(QString::fromStdString(folder.path().string())).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"kept.txt"});

        // In place.
        LockedFolder locked(folder, old);
        const bool ran = vvtest::asOrdinaryUser([&] { expectRefused(*s, locked.file()); });
        // False means that the function was not run, so nothing was tested and the test is
        // skipped, not passed.
        if (!ran)
            GTEST_SKIP() << "cannot take an unprivileged user's identity here";
        EXPECT_EQ(readFile(locked.file()), old);
        EXPECT_EQ(QDir(locked.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"params.txt"});
    }
}

// Where no temporary file can be made beside it, the file itself is written over. The failed write
// then has to put the old bytes back on its own.
TEST(KeyValueParamsSerializer, FolderThatRefusesNewFilesGetsTheFileWrittenInPlace)
{
    FileKinds kinds;
    for (ParamsSerializer* s : kinds.all()) {
        vvtest::TempDir dir;
        const QString plain = QString::fromStdString(dir.file("plain.txt"));
        // Saved in an ordinary folder, to have the bytes that the write in place must produce.
        ASSERT_TRUE(s->saveAll(plain));
        const QByteArray old = "Params.kept = 1\n";
        LockedFolder locked(dir, old);
        const ino_t inode = inodeOf(locked.file());
        const bool ran = vvtest::asOrdinaryUser([&] {
            // Shows that the lock works; otherwise the save could take the way through a temporary
            // file and the test would prove nothing. A failure here leaves the function it stands
            // in, not the test.
            QFile probe(locked.folder() + "/probe.txt");
            ASSERT_FALSE(probe.open(QIODevice::WriteOnly)) << "the folder must refuse new files";
            {
                // The new content breaks off at 40 bytes, while the old one has 16 and can be
                // written back under the same limit.
                vvtest::FileSizeLimit limit(40);
                EXPECT_FALSE(s->saveAll(locked.file())) << "a failed write is reported";
            }
            EXPECT_EQ(s->errorString().toStdString(), (locked.file() + ": " + std::strerror(EFBIG)).toStdString());
            EXPECT_EQ(readFile(locked.file()), old) << "a failed write keeps the old content";
            EXPECT_TRUE(s->saveAll(locked.file()));
            EXPECT_EQ(readFile(locked.file()), readFile(plain));
            // A file replaced by a rename would have another number.
            EXPECT_EQ(inodeOf(locked.file()), inode) << "written in place";
        });
        if (!ran)
            GTEST_SKIP() << "cannot take an unprivileged user's identity here";
        EXPECT_EQ(QDir(locked.folder()).entryList(QDir::Files | QDir::Hidden), QStringList {"params.txt"});
    }
}

// The case in which neither the new content nor the old can be written. The message must carry
// both reasons and warn about the file.
TEST(KeyValueParamsSerializer, InPlaceWriteThatCannotBeUndoneSaysTheFileMayBeDamaged)
{
    // The file is longer than the limit allows a write to reach, and the new
    // content longer still: the new bytes stop at the limit, and so does the
    // old content written back.
    const QByteArray old = QByteArray("Params.kept = 1\n").repeated(7);
    // Below the 112 bytes of the old content and the 74 of the shorter new one, so both writes are
    // stopped.
    const rlim_t limit = 60;
    FileKinds kinds;
    for (ParamsSerializer* s : kinds.all()) {
        vvtest::TempDir dir;
        LockedFolder locked(dir, old);
        const bool ran = vvtest::asOrdinaryUser([&] {
            {
                vvtest::FileSizeLimit fileSize(limit);
                EXPECT_FALSE(s->saveAll(locked.file()));
            }
            EXPECT_EQ(s->errorString().toStdString(),
                      (locked.file() + ": " + std::strerror(EFBIG) + "; its earlier content could not be put back "
                       + "either (" + std::strerror(EFBIG) + "). The file " + locked.file() + " may be damaged.")
                          .toStdString());
            // The length is still 112: nothing cut the file when the writing failed, so the bytes
            // beyond the limit are still there.
            EXPECT_EQ(readFile(locked.file()).size(), old.size());
        });
        if (!ran)
            GTEST_SKIP() << "cannot take an unprivileged user's identity here";
    }
}

// Checks the order of the steps and not just the result. Cut first, the file could be left short
// or empty by a power failure before the new bytes arrive.
TEST(KeyValueParamsSerializer, InPlaceWriteCutsTheFileOnlyOnceTheNewBytesAreSynced)
{
    // From longer to shorter and from shorter to longer.
    const QByteArray longer = QByteArray("Params.kept = 1\n").repeated(100);
    const QByteArray shorter = "Params.kept = 1\n";
    FileKinds kinds;
    // The old file has 1600 or 16 bytes against 510 and 74 of new content, so each kind once
    // shrinks its file and once makes it grow.
    for (const QByteArray& old : {longer, shorter}) {
        for (ParamsSerializer* s : kinds.all()) {
            SCOPED_TRACE(old.size());
            vvtest::TempDir dir;
            const QString plain = QString::fromStdString(dir.file("plain.txt"));
            ASSERT_TRUE(s->saveAll(plain));
            const QByteArray content = readFile(plain);
            LockedFolder locked(dir, old);
            {
                std::lock_guard lock(g_callsMutex);
                // Set after the file has been made, so that only the save itself is recorded.
                g_watched = QFile::encodeName(locked.file()).toStdString();
                g_calls.clear();
            }
            const bool ran = vvtest::asOrdinaryUser([&] { EXPECT_TRUE(s->saveAll(locked.file())); });
            std::vector<FileCall> calls;
            {
                std::lock_guard lock(g_callsMutex);
                // The watch ends before the skip below, so a test that is left there does not go
                // on recording.
                g_watched.clear();
                calls.swap(g_calls);
            }
            if (!ran)
                GTEST_SKIP() << "cannot take an unprivileged user's identity here";
            EXPECT_EQ(readFile(locked.file()), content);
            // Synced with the new bytes in place, then cut, then synced again.
            std::string order;
            for (const FileCall& call : calls)
                order += call.what;
            ASSERT_EQ(order, "scs");
            // At the first sync the new bytes stand at the front and the rest of a longer old file
            // still follows: 510 new bytes over 1600 old ones leave 1600. A file that grew has its
            // full new length already.
            EXPECT_TRUE(calls[0].content.startsWith(content));
            EXPECT_EQ(calls[0].content.size(), std::max(content.size(), old.size()));
            // The cut has removed the old rest, and the last sync makes the new length lasting.
            EXPECT_EQ(calls[2].content, content);
        }
    }
}

// This serializer takes its lines nearly as they are and writes a report to be read by people,
// which is not the form it reads.
TEST(SlaveParamsSerializer, ReadsPlainLinesAndWritesLabelledReport)
{
    vvtest::TempDir dir;
    const QString in = writeFile(dir, "slave.txt",
        "SlaveParams.defaults.nch = 1024\n"
        "  SlaveParams.defaults.calOffsetADC0 =  1,5 \n"
        "SlaveParams.defaults.calGainADC0 = 0.98\n"
        "SlaveParams.defaults.Flags = 0x1F\n"
        "Ethernet.IP = 10.0.0.1\n"
        "broken = a = b\n");
    SlaveParamsSerializer s(in);
    EXPECT_EQ(s.load("SlaveParams.defaults.nch", "?"), "1024");
    // The comma stays a comma, and the blanks around the value are gone.
    EXPECT_EQ(s.load("SlaveParams.defaults.calOffsetADC0", "?"), "1,5"); // no conversion
    EXPECT_EQ(s.load("Ethernet.IP", "?"), "10.0.0.1");                   // no prefix
    // Two "=" in a line make it unusable here as well.
    EXPECT_EQ(s.load("broken", "?"), "?");

    const QString out = QString::fromStdString(dir.file("report.txt"));
    ASSERT_TRUE(s.saveAll(out));
    // The labels are filled up to 20 characters so that the values stand in one column.
    // Ethernet.IP was read but has no label, so it is missing.
    EXPECT_EQ(readFile(out), QByteArray("Flags:              0x1F\n"
                                        "Calib. GainADC0:    0.98\n"
                                        "Calib.OffsetADC0:   1,5\n"
                                        "Number of channels: 1024\n"));

    SlaveParamsSerializer unlabelled;
    // The labels belong to the keys under "defaults"; the same name under "actual" gets none.
    unlabelled.store(QStringList{"SlaveParams", "actual"}, "nch", "512");
    ASSERT_TRUE(unlabelled.saveAll(out));
    // The save succeeds all the same, and the earlier report is replaced by an empty file.
    EXPECT_EQ(readFile(out), QByteArray());
    EXPECT_FALSE(unlabelled.saveAll(QString::fromStdString(dir.file("no/such/report.txt"))));
}

// Values go straight to the application's settings, under the group and the path joined with
// slashes.
TEST(SettingsParamsSerializer, StoresUnderGroupAndPath)
{
    {
        SettingsParamsSerializer s("G");
        s.store(QStringList{"Params", "DSP"}, "Enabled", "1");
        s.store("Top", "x");
        EXPECT_EQ(s.load(QStringList{"Params", "DSP"}, "Enabled", "?"), "1");
        EXPECT_EQ(s.load("Missing", "dflt"), "dflt");
        // Nothing is written to a file of this name: the settings store is the target, and the
        // call reports success.
        EXPECT_TRUE(s.saveAll("ignored"));
    }
    // Opened after the serializer is gone, so the values are read from the store and not from the
    // object that took them.
    QSettings settings;
    EXPECT_EQ(settings.value("G/Params/DSP/Enabled").toString(), "1");
    EXPECT_EQ(settings.value("G/Top").toString(), "x");
}

// Qt writes back only what it could read, so the first change would wipe out a hand-edited file.
// The copy has to be made before that, and must not cost an earlier copy.
TEST(SettingsFile, OneQtCannotParseIsKeptBesideItselfBeforeItIsWrittenOver)
{
    // Hand-edited with tabs where "=" belongs: Qt reads neither line.
    const QByteArray handEdited = "[General]\nDataDir\t/home/op/data\nEnergyCalibType\t1\n"
                                  "[Database]\nServerName=\n";
    const QByteArray other = "an earlier copy of something else\n";
    const struct {
        const char* name;
        // Suffix and content of each copy that lies beside the file before the call.
        std::vector<std::pair<const char*, QByteArray>> before;   // copies already there
        // The suffix that the message must name. A taken name with other content moves it on to
        // the next number; one with the same content is used as it is.
        const char* keptAs;
    } cases[] = {
        {"first copy", {}, ".unreadable"},
        {"an earlier copy of other bytes is never written over", {{".unreadable", other}}, ".unreadable.2"},
        {"an earlier copy of these bytes is the copy", {{".unreadable", other}, {".unreadable.2", handEdited}},
         ".unreadable.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vvtest::TempDir dir;
        const QString conf = writeFile(dir, "VosmikView.conf", handEdited);
        for (const auto& [suffix, content] : c.before)
            writeFile(dir, (std::string("VosmikView.conf") + suffix).c_str(), content);
        {
            QSettings settings(conf, QSettings::IniFormat);
            // Called before the first setValue(), while the file still has its hand-edited bytes.
            const QString message = keepUnreadableSettings(settings);
            const QString copy = conf + c.keptAs;
            EXPECT_EQ(message.toStdString(),
                      ("The settings file " + conf + " is not in the form the program reads: the settings it could "
                       "not read are at their defaults, and the file is written anew at the next change. The file "
                       "as it was is kept as " + copy + ".").toStdString());
            EXPECT_EQ(readFile(copy), handEdited);
            // True when the copy was made by this call. In the last case it was there before,
            // written by the test with ordinary permissions, so its mode is not looked at.
            const bool made = std::none_of(c.before.begin(), c.before.end(),
                                           [&](const auto& earlier) { return c.keptAs == std::string(earlier.first); });
            if (made) { // the settings may hold a password
                EXPECT_EQ(QFile::permissions(copy) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
            }
            settings.setValue("MainWindow/size", QSize(800, 600));   // Qt writes over the file
        }
        // The settings object has been destroyed by now and has written the file, so the lines it
        // could not read are gone from it and live on in the copy.
        EXPECT_FALSE(readFile(conf).contains("DataDir"));
        for (const auto& [suffix, content] : c.before)
            EXPECT_EQ(readFile(conf + suffix), content);
        QStringList expected = {"VosmikView.conf", QString("VosmikView.conf") + c.keptAs};
        for (const auto& [suffix, content] : c.before)
            expected << QString("VosmikView.conf") + suffix;
        // In the last case the kept name is also one of the earlier copies. Listed twice, it would
        // not match the folder, which must hold no further copy.
        expected.removeDuplicates();
        expected.sort();
        EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files, QDir::Name), expected);
    }
}

// No copy is made when there is nothing to rescue, and none when the file cannot even be opened.
TEST(SettingsFile, ReadableOrUnopenableFileIsLeftAlone)
{
    vvtest::TempDir dir;
    const QString good = writeFile(dir, "good.conf", "[General]\nDataDir=/home/op/data\n");
    EXPECT_EQ(keepUnreadableSettings(QSettings(good, QSettings::IniFormat)), QString());
    // A file that is not there is a first start and no error.
    const QString missing = QString::fromStdString(dir.file("missing.conf"));
    EXPECT_EQ(keepUnreadableSettings(QSettings(missing, QSettings::IniFormat)), QString());

    // Another user's file that the operator may not read (root reads anything).
    const QString locked = writeFile(dir, "locked.conf", "[General]\nDataDir\t/home/op/data\n");
    // Only the owner's write bit is left, so neither the ordinary user nor anyone without root's
    // rights can read it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::WriteOwner));
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string before = vvtest::treeSnapshot(dir.path());
    QString message;
    const bool ran =
        vvtest::asOrdinaryUser([&] { message = keepUnreadableSettings(QSettings(locked, QSettings::IniFormat)); });
    if (!ran)
        GTEST_SKIP() << "cannot take an unprivileged user's identity here";
    EXPECT_EQ(message, "The settings file " + locked + " could not be read: the program starts with its default "
                       "settings and leaves the file as it is.");
    // No copy appeared and the file was not changed.
    EXPECT_EQ(vvtest::treeSnapshot(dir.path()), before);
}

// Looks at the name itself and does not follow a link. The mask keeps the permission bits with the
// set-id and sticky bits, and drops the file type.
mode_t modeOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The file is made private before Qt writes to it, so a password is at no time readable by others,
// and Qt's own writing must keep that mode.
TEST(SettingsFile, ANewFileIsReadableByItsOwnerAloneAsQtWritesIt)
{
    const mode_t umaskBefore = ::umask(022);   // the usual one, which would give 0644
    vvtest::TempDir dir;
    // The two folders do not exist yet, so the call has to make them as well as the file.
    const QString conf = QString::fromStdString(dir.file("config/Kestrane/VosmikView.conf"));
    EXPECT_EQ(keepSettingsPrivate(conf), QString());
    EXPECT_EQ(modeOf(conf.toStdString()), 0600u);
    {
        QSettings settings(conf, QSettings::IniFormat);
        EXPECT_EQ(keepUnreadableSettings(settings), QString());   // an empty file reads as no settings
        settings.setValue("Database/AdminPassword", "secret");
    }
    EXPECT_TRUE(readFile(conf).contains("AdminPassword=secret"));
    // Checked again now that the settings object has written the file and gone.
    EXPECT_EQ(modeOf(conf.toStdString()), 0600u);
    ::umask(umaskBefore);
}

// The mode is changed only when the name leads to a plain file that belongs to the user and has no
// second name. Otherwise the change would fall on somebody else's file.
TEST(SettingsFile, OnlyTheProgramsOwnFileIsMadePrivate)
{
    const struct {
        const char* name;
        // Gets the paths of the settings file and of a file that stands for someone else's, and
        // turns the first into the case to be tested.
        std::function<void(const std::string& conf, const std::string& other)> make;
        // Bits are taken away and none added: 0460 becomes 0400 and not 0600. The link and the
        // second name stay at 0644, the mode of the file they lead to.
        mode_t expected;   // of the file at the name, or behind the link
        bool rootOnly = false;
    } cases[] = {
        {"its own file, readable by others", [](const std::string& conf, const std::string&) {
             ::chmod(conf.c_str(), 0644);
         }, 0600},
        {"its own file, writable by its group", [](const std::string& conf, const std::string&) {
             ::chmod(conf.c_str(), 0460);
         }, 0400},
        {"already private", [](const std::string& conf, const std::string&) { ::chmod(conf.c_str(), 0600); }, 0600},
        {"a link to another file", [](const std::string& conf, const std::string& other) {
             ::unlink(conf.c_str());
             ::symlink(other.c_str(), conf.c_str());
         }, 0644},
        {"a second name of another file", [](const std::string& conf, const std::string& other) {
             ::unlink(conf.c_str());
             ::link(other.c_str(), conf.c_str());
         }, 0644},
        {"another user's file", [](const std::string& conf, const std::string&) {
             ::chmod(conf.c_str(), 0644);
             // Handing a file to another user takes root's rights, hence the mark on this row.
             vvtest::giveToOrdinaryUser(conf);
         }, 0644, true},
        {"a pipe: never waited on", [](const std::string& conf, const std::string&) {
             ::unlink(conf.c_str());
             ::mkfifo(conf.c_str(), 0644);
         }, 0644},
    };
    // With no mask the pipe gets exactly the 0644 it is created with.
    const mode_t umaskBefore = ::umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0)
            continue;   // no other user's file can be made
        vvtest::TempDir dir;
        const QString conf = writeFile(dir, "VosmikView.conf", "[General]\nDataDir=/home/op/data\n");
        const std::string other = dir.file("other");
        writeFile(dir, "other", "someone else's");
        ::chmod(other.c_str(), 0644);
        c.make(conf.toStdString(), other);
        // Leaving a file alone is no error, so the message is empty in every row.
        EXPECT_EQ(keepSettingsPrivate(conf), QString());
        struct stat st = {};
        // Follows a link, unlike modeOf(), so that the row with the link sees the mode of the file
        // behind it.
        ASSERT_EQ(::stat(conf.toStdString().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(modeOf(other), 0644u) << "a file behind the name is another's";
    }
    ::umask(umaskBefore);
}

TEST(SettingsFile, ANewFileThatCannotBeMadeIsTold)
{
    vvtest::TempDir dir;
    // Others may enter the folder but not make a file in it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const QString conf = QString::fromStdString(dir.file("VosmikView.conf"));
    QString message;
    if (!vvtest::asOrdinaryUser([&] { message = keepSettingsPrivate(conf); }))
        GTEST_SKIP() << "cannot take an unprivileged user's identity here";
    // The reason in the brackets comes from the system, so it is left out of the comparison.
    EXPECT_TRUE(message.startsWith("The settings file " + conf + " could not be made readable by its owner alone ("))
        << message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(conf));
}

// The values before any settings are read. Several differ from the defaults that readSettings()
// falls back on, such as a stop depth of 1 here against 100 there.
TEST(Params, ConstructorValues)
{
    Params p;
    EXPECT_EQ(p.measTime(), 300);
    EXPECT_FLOAT_EQ(p.startDepth(), 0.0f);
    EXPECT_FLOAT_EQ(p.stopDepth(), 1.0f);
    EXPECT_FLOAT_EQ(p.increment(), 1.0f);
    EXPECT_FALSE(p.autoSave());
    EXPECT_EQ(p.depthUnit(), 0);
    EXPECT_EQ(p.logsCount(), 0);
    EXPECT_FLOAT_EQ(p.logLen(), 0.01f);
    EXPECT_EQ(p.distSensToSeg(), 0);
    EXPECT_EQ(p.distSegments(), 0);
}

TEST(Params, ReadsSettingsGroupWithDefaults)
{
    vvtest::TempDir dir;
    const QString ini = QString::fromStdString(dir.file("settings.ini"));
    {
        // Nothing is stored in this file, so every value that is read comes from its default.
        QSettings empty(ini, QSettings::IniFormat);
        Params p;
        p.readSettings(empty);
        EXPECT_FLOAT_EQ(p.startDepth(), 0.0f);
        EXPECT_FLOAT_EQ(p.stopDepth(), 100.0f);
        EXPECT_FLOAT_EQ(p.increment(), 1.0f);
        EXPECT_FALSE(p.autoSave());
        EXPECT_FLOAT_EQ(p.logLen(), 1.0f);
        EXPECT_EQ(p.logsCount(), 1);
        EXPECT_EQ(p.distSensToSeg(), 210);
        EXPECT_EQ(p.distSegments(), 100);
        EXPECT_EQ(p.measTime(), 300); // not read from the settings
        EXPECT_EQ(p.depthUnit(), 0);
        EXPECT_TRUE(empty.childGroups().isEmpty()); // nothing written back
    }
    {
        QSettings stored(ini, QSettings::IniFormat);
        stored.setValue("Params/autoSave", "true");
        stored.setValue("Params/stopDepth", "2.5");
        // Text that is no number gives 0. The default is 0 too, so the next value is the one that
        // tells the two apart.
        stored.setValue("Params/startDepth", "abc");
        // A value that is present but unreadable becomes 0; the default of 100 stands in only for
        // a missing one.
        stored.setValue("Params/distSegs", "x");
        stored.setValue("Params/logsCount", 7);
        Params p;
        p.readSettings(stored);
        EXPECT_TRUE(p.autoSave());
        EXPECT_FLOAT_EQ(p.stopDepth(), 2.5f);
        EXPECT_FLOAT_EQ(p.startDepth(), 0.0f);
        EXPECT_EQ(p.distSegments(), 0);
        EXPECT_EQ(p.logsCount(), 7);
    }
    {
        QSettings stored(ini, QSettings::IniFormat);
        // The flag is taken from a number as well as from the word "true".
        stored.setValue("Params/autoSave", 1);
        Params p;
        p.readSettings(stored);
        EXPECT_TRUE(p.autoSave());
    }
}

// The session values live in the process alone, and the test takes its entry out again so that
// later tests find none.
TEST(SessionSettings, InMemoryValuesAndAccessMode)
{
    EXPECT_EQ(SessionSettings::kModeKey, "Application/Mode");
    EXPECT_EQ(SessionSettings::value("Never/Set", 7).toInt(), 7);
    // Asked without a default, the key is still unknown: the 7 of the line above was handed back
    // and not stored.
    EXPECT_FALSE(SessionSettings::value("Never/Set").isValid()); // not inserted by the read

    SessionSettings::setValue(SessionSettings::kModeKey, SessionSettings::ModeOrdinary);
    // Sets the same key a second time; the later value replaces the first and reads as 4.
    SessionSettings::setValue(SessionSettings::kModeKey, SessionSettings::ModeHighest);
    EXPECT_EQ(SessionSettings::value("Application/Mode", 1).toInt(), 4);
    // The key is compared with its case.
    EXPECT_FALSE(SessionSettings::value("application/mode").isValid());

    SessionSettings::remove(SessionSettings::kModeKey);
    // Once the entry is removed the caller's default applies again.
    EXPECT_EQ(SessionSettings::value(SessionSettings::kModeKey, 1).toInt(), 1);
    EXPECT_FALSE(QSettings().contains(SessionSettings::kModeKey)); // never reaches the settings store
}
