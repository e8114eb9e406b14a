// Private temporary folders: in the folder TMPDIR names, never at the root
// or in the working folder when it names none.

#include "analysis/temporary_folder.h"
#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Sets TMPDIR for one scope and puts the earlier state back on destruction. Whether it was set is
// kept apart from its value, because qgetenv() returns an empty array both for an unset variable
// and for an empty one.
class TmpdirSet {
public:
    explicit TmpdirSet(const QString& value) : m_had(qEnvironmentVariableIsSet("TMPDIR")), m_saved(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(value));
    }
    ~TmpdirSet()
    {
        if (m_had)
            qputenv("TMPDIR", m_saved);
        else
            qunsetenv("TMPDIR");
    }

private:
    bool m_had;
    QByteArray m_saved;
};

TEST(TemporaryFolder, IsMadeInTheFolderTmpdirNamesOrRefusedNamingIt)
{
    vvtest::TempDir dir;
    const QString base = QString::fromStdString(dir.file("tmp"));
    ASSERT_TRUE(QDir().mkpath(base));
    const QString plainFile = QString::fromStdString(dir.file("a file"));
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Listed before any folder is made, so that probe-* entries already there do not fail the
    // comparison at the end; a new or vanished entry does.
    const QStringList rootBefore = QDir("/").entryList({"probe-*"}, QDir::AllEntries | QDir::Hidden);
    const QStringList hereBefore = QDir().entryList({"probe-*"}, QDir::AllEntries | QDir::Hidden);
    const struct {
        const char* what;
        QString tmpdir;
        bool made;
    } cases[] = {
        {"a folder", base, true},
        {"a missing folder", base + "/missing", false},
        {"a plain file", plainFile, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the folder, so it is destroyed after it: the folder goes first, then
        // TMPDIR is restored, and the next case starts from the original environment.
        const TmpdirSet set(c.tmpdir);
        QString error;
        const auto folder = newTemporaryFolder(QStringLiteral("probe"), &error);
        if (c.made) {
            ASSERT_TRUE(folder) << error.toStdString();
            EXPECT_EQ(QFileInfo(folder->path()).absolutePath(), base);
            EXPECT_TRUE(QFileInfo(folder->path()).fileName().startsWith("probe-"));
            // Masks out the two read bits that must be clear: a mode of 0700 leaves 0, while 0750
            // would leave ReadGroup and fail.
            EXPECT_EQ(QFileInfo(folder->path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        } else {
            EXPECT_FALSE(folder);
            EXPECT_EQ(error, "TMPDIR names " + c.tmpdir + ", which is no folder");
        }
    }
    EXPECT_EQ(QDir("/").entryList({"probe-*"}, QDir::AllEntries | QDir::Hidden), rootBefore);
    EXPECT_EQ(QDir().entryList({"probe-*"}, QDir::AllEntries | QDir::Hidden), hereBefore);
}

} // namespace
