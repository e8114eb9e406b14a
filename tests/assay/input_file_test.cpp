// The reader of files an operator names: plain files only, never waited on,
// bounded before it reads, exactly the bytes a file held when it was opened,
// and a file changed meanwhile is told.

#include "analysis/input_file.h"
#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray bytes(qint64 size)
{
    QByteArray data(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(i * 7 + 1);
    return data;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

class InputFileTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return QString::fromStdString(m_dir.file(name)); }
    vvtest::TempDir m_dir;
};

TEST_F(InputFileTest, ReadsAPlainFileAndRefusesAnythingElseUnread)
{
    const QString plain = path("plain.bin");
    ASSERT_TRUE(writeFile(plain, bytes(200000)));
    ASSERT_TRUE(writeFile(path("empty"), {}));
    const QString fifo = path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_EQ(::symlink("plain.bin", QFile::encodeName(path("link")).constData()), 0);
    const QString folder = QString::fromStdString(m_dir.path().string());
    struct Case {
        QString path;
        qint64 limit;
        QByteArray content;  // when read
        QString error;       // empty: read
    };
    const Case cases[] = {
        {plain, 200000, bytes(200000), {}},
        {path("link"), 200000, bytes(200000), {}},
        {path("empty"), 0, {}, {}},
        {folder, 1000, {}, folder + ": is a folder, not a file"},
        {fifo, 1000, {}, fifo + ": is not a plain file"},
        {"/dev/zero", 1000, {}, "/dev/zero: is not a plain file"},
        {path("missing"), 1000, {}, path("missing") + ": No such file or directory"},
        // Over the bound by a byte, and larger than a piece: nothing of it is read.
        {plain, 199999, {}, plain + ": is larger than a test file can be (199999 bytes at most)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        vvtest::FifoWatchdog watchdog(fifo.toStdString(), std::chrono::seconds(20));
        InputFile file;
        QString error;
        QByteArray content;
        int pieces = 0;

        const bool read = file.open(c.path, &error)
                          && file.read(c.limit, [&](const char* data, qint64 n) {
                              content.append(data, n);
                              ++pieces;
                          },
                                       &error, QStringLiteral("a test file can be"));

        EXPECT_FALSE(watchdog.stop()) << "the reader waited for a writer";
        EXPECT_EQ(read, c.error.isEmpty());
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(content == c.content);
        if (!read) {
            EXPECT_EQ(pieces, 0);
        } else {
            EXPECT_TRUE(file.unchanged(&error)) << error.toStdString();
        }
    }
    QByteArray data;
    QString error;
    EXPECT_TRUE(readInputFile(plain, 200000, &data, &error));
    EXPECT_TRUE(data == bytes(200000));
    EXPECT_FALSE(readInputFile(plain, 1000, &data, &error));
    EXPECT_EQ(error, plain + ": is larger than the program reads (1000 bytes at most)");

    // The start of a file: as many bytes as asked for, or the whole of a shorter one.
    for (const qint64 count : {qint64(0), qint64(1000), qint64(200000), qint64(300000)}) {
        SCOPED_TRACE(count);
        InputFile file;
        ASSERT_TRUE(file.open(plain, &error));
        EXPECT_TRUE(file.readStart(count, &data, &error)) << error.toStdString();
        EXPECT_TRUE(data == bytes(200000).left(count));
    }
}

TEST_F(InputFileTest, FileChangedWhileItIsReadIsTold)
{
    const QString name = path("file.bin");
    const QByteArray encoded = QFile::encodeName(name);
    const auto append = [&] {
        QFile file(name);
        return file.open(QIODevice::Append) && file.write("+") == 1;
    };
    const auto cut = [&] { return ::truncate(encoded.constData(), 50000) == 0; };
    // Grown back to its size with its time as it was, as a coarse file clock leaves it.
    const auto growBack = [&] {
        const timespec old[2] = {{946684800, 0}, {946684800, 0}};
        return ::truncate(encoded.constData(), 100000) == 0 && ::utimensat(AT_FDCWD, encoded.constData(), old, 0) == 0;
    };
    struct Case {
        const char* name;
        qint64 size;
        std::function<bool()> change;  // after the first piece
        bool readFails;
        QString error;  // of unchanged(), or of the read when it fails
        std::function<bool()> afterRead = {};   // between the read and unchanged()
    };
    // Another file of the same bytes and times under the same name.
    const auto replace = [&] {
        const QByteArray other = encoded + ".new";
        struct stat info {};
        if (::stat(encoded.constData(), &info) != 0 || !writeFile(QFile::decodeName(other), bytes(info.st_size)))
            return false;
        const timespec times[2] = {info.st_atim, info.st_mtim};
        return ::utimensat(AT_FDCWD, other.constData(), times, 0) == 0
               && ::rename(other.constData(), encoded.constData()) == 0;
    };
    // Other bytes at the size it had when it was opened, its times as they
    // were then (as `touch -r` or `cp -p` leave them).
    const auto rewriteSettingTimesBack = [&] {
        const timespec old[2] = {{946684800, 0}, {946684800, 0}};
        QFile file(name);
        return file.open(QIODevice::ReadWrite) && file.write(QByteArray(100000, 'D')) == 100000 && file.flush()
               && ::utimensat(AT_FDCWD, encoded.constData(), old, 0) == 0;
    };
    constexpr qint64 kLimit = 200000;
    const Case cases[] = {
        {"unchanged", 100000, [] { return true; }, false, {}},
        {"appended to", 100000, append, true, name + ": changed while it was read (it held more than its 100000 bytes)"},
        {"grown past the bound", kLimit, append, true,
         name + ": changed while it was read (it held more than its 200000 bytes)"},
        {"cut and grown back", 100000, cut, true,
         name + ": changed while it was read (it ended after 65536 of 100000 bytes)", growBack},
        {"rewritten in place",
         100000,
         [&] {
             QFile file(name);
             return file.open(QIODevice::ReadWrite) && file.write("x") == 1;
         },
         true, name + ": changed while it was read"},
        {"rewritten in place with its times set back", 100000, rewriteSettingTimesBack, true,
         name + ": changed while it was read"},
        {"cut and rewritten with its times set back", 100000,
         [&] { return cut() && rewriteSettingTimesBack(); }, true, name + ": changed while it was read"},
        {"replaced", 100000, replace, true, name + ": was replaced while it was read"},
        {"removed", 100000, [&] { return QFile::remove(name); }, true, name + ": was replaced while it was read"},
        // Read whole and as it was; changed before it is looked at again.
        {"rewritten after the read with its times set back", 100000, [] { return true; }, false,
         name + ": changed while it was read", rewriteSettingTimesBack},
    };
    // An old modification time: a change in place is told by it whatever the clock's grain.
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(name, bytes(c.size)));
        ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), old, 0), 0);
        InputFile file;
        QString error;
        ASSERT_TRUE(file.open(name, &error)) << error.toStdString();
        bool changed = false;

        const bool read = file.read(
            kLimit,
            [&](const char*, qint64) {
                if (!changed)
                    changed = c.change();
            },
            &error);

        ASSERT_TRUE(changed);
        if (c.afterRead) {
            ASSERT_TRUE(c.afterRead());
        }
        EXPECT_EQ(read, !c.readFails);
        if (read) {
            EXPECT_EQ(file.unchanged(&error), c.error.isEmpty());
        }
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
