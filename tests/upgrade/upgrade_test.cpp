// The self-update against an HTTP server of the tests' own on 127.0.0.1 and a
// stand-in updater next to the test program. Archives are signed with a
// throwaway key that the dialog under test trusts in place of the shipped one.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/aboutdialog.h"
#include "app/web_source.h"
#include "service/program_parts.h"
#include "service/update_signature.h"
#include "service/upgrade_dialog.h"
#include "tests/common/test_util.h"
#include "tests/upgrade/http_test_server.h"
#include "tests/upgrade/upgrade_kit.h"

namespace {

using vvtest::HttpTestServer;

// The longest that one wait may take before the test fails. It is shorter than the default stall
// time-out of 30000 ms, so a transfer that nothing else ends shows up as a failed wait and not as
// a time-out box.
constexpr int kWaitMs = 20000;
const QString kDir = QStringLiteral("/vosmik/update64/");
const QString kWebSourceHint =
    QStringLiteral("Could not download information from server!\n Check 'web source' in Preferences.");

using vvtest::signArchive;
using vvtest::throwawayKey;
using vvtest::trustedKey;

// The bytes are no real zip file. They depend on the size alone, so a test can call this again
// with the same size to get the contents it expects to find.
QByteArray someArchive(qint64 size)
{
    return HttpTestServer::generatedBytes(0, size);
}

// The form in which the test expects the archive in updater.zip: its length as four big-endian
// bytes, then the archive itself. A length of 30000 is 0x7530 and gives the bytes 00 00 75 30.
QByteArray storedForm(const QByteArray& archive)
{
    char header[4];
    qToBigEndian(quint32(archive.size()), header);
    return QByteArray(header, 4) + archive;
}

// Answers every message box with OK and records its title and text; the
// upgrade dialog itself, modal but not a message box, is left alone.
class BoxRecorder : public QObject {
public:
    BoxRecorder()
    {
        // A modal box runs an event loop of its own, in which this timer still fires. That is how
        // a box gets answered while the code that opened it is waiting for it.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == m_last)
                return;
            // The box stays the active one until the click is handled, so it is remembered to keep
            // the next tick from recording it twice. The QPointer turns null when the box is
            // deleted, and a later box at the same address is then not mistaken for it.
            m_last = box;
            boxes << box->windowTitle() + QStringLiteral(" / ") + box->text();
            // The click is put off until this handler has returned. With the box as context it is
            // dropped if the box goes away first.
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
        });
        m_timer.start(10);
    }
    QStringList boxes;

private:
    QTimer m_timer;
    QPointer<QMessageBox> m_last;
};

// Builds an expected entry in the form BoxRecorder stores, so the two can be compared as whole
// strings.
QString box(const QString& title, const QString& text)
{
    return title + QStringLiteral(" / ") + text;
}

// Asks the system for the text instead of spelling it out, so the expectation follows the
// platform's wording and locale.
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Gives each test a server, a dialog pointed at it and a temporary folder of its own, with a link
// planted in that folder. A test publishes an update, overrides the answer it is about, calls
// run() and then checks the boxes, the requests, the updater's record and what is left in the
// folder. Server and dialog live in one thread, so both move only while a wait runs the event
// loop.
class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(QDir().mkpath(tmp()));
        ASSERT_TRUE(QDir().mkpath(target()));
        m_hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        m_savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp().toUtf8());
        // If the variable did not take effect, the dialog would store its archive elsewhere and
        // the checks on leftover files would look at the wrong folder.
        ASSERT_EQ(QDir::tempPath(), tmp());
        // The updater is started as a child process and finds the place for its record through the
        // inherited environment.
        qputenv("VV_UPDATER_RECORD", record().toUtf8());
        // The dialog takes the server's address from the settings. The port differs from run to
        // run, so the value is written for each test and removed again in TearDown.
        QSettings().setValue(QString::fromLatin1(kWebSourceKey), server.base());
        // Someone else's folder, planted where an update folder of a fixed name would go.
        QFile keep(target() + QStringLiteral("/keep.txt"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly) && keep.write("keep") == 4);
        keep.close();
        ASSERT_TRUE(QFile::link(target(), planted()));
        // Without a key no signature would be genuine, and the tests that expect a refusal could
        // pass for the wrong reason.
        ASSERT_FALSE(trustedKey().isEmpty());
    }

    // Checks after each test that the planted link still points where it did and that the file
    // behind it is untouched, so a run that wrote or deleted through the link fails whichever test
    // it happened in.
    void TearDown() override
    {
        EXPECT_TRUE(QFileInfo(planted()).isSymLink());
        EXPECT_EQ(QFileInfo(planted()).symLinkTarget(), target());
        QFile keep(target() + QStringLiteral("/keep.txt"));
        EXPECT_TRUE(keep.open(QIODevice::ReadOnly));
        EXPECT_EQ(keep.readAll(), QByteArray("keep"));
        // An unset variable and an empty one are different states, so the flag decides which of
        // them is put back.
        if (m_hadTmp)
            qputenv("TMPDIR", m_savedTmp);
        else
            qunsetenv("TMPDIR");
        QSettings().remove(QString::fromLatin1(kWebSourceKey));
    }

    QString root() const { return QString::fromStdString(m_work.path().string()); }
    QString tmp() const { return root() + QStringLiteral("/tmp"); }
    QString target() const { return root() + QStringLiteral("/target"); }
    QString planted() const { return tmp() + QStringLiteral("/vosmik_upg"); }
    QString record() const { return root() + QStringLiteral("/updater-arguments"); }

    // Serves a complete, genuine update. The dialog reads the version from field 1 and the
    // archive's name from field 5 of the version file, and the signature covers both of these
    // besides the archive. It resets all three answers, so a test has to make its own changes
    // after this call, and a loop starts each case from a good state.
    void publish(const QString& version, const QString& name, const QByteArray& archive)
    {
        server.serve(kDir + QStringLiteral("current"), QStringLiteral("x %1 p q r %2\n").arg(version, name).toLatin1());
        server.serve(kDir + name, archive);
        server.serve(kDir + name + QStringLiteral(".sig"), signArchive(version, name, archive));
    }

    // One press of "Upgrade", until the dialog has closed again.
    bool run()
    {
        // execute returns while the run is still going on. The wait below keeps the event loop
        // turning for the dialog and for the server.
        dialog.execute();
        return QTest::qWaitFor([this] { return !dialog.isVisible(); }, kWaitMs);
    }

    QStringList updaterArguments()
    {
        if (!QTest::qWaitFor([this] { return QFile::exists(record()); }, kWaitMs))
            return {};
        QFile file(record());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // Each argument ends in a newline, so splitting leaves an empty string at the end:
        // "a\nb\n" gives "a", "b" and "".
        lines.removeLast();
        return lines;
    }

    QProgressBar* progressBar() { return dialog.findChild<QProgressBar*>(QStringLiteral("progressBar")); }

    // Everything in the temporary folder but the planted link.
    QStringList leftovers() const
    {
        // Hidden and System bring in dot files, dangling links and fifos, which a plain listing
        // would pass over.
        QStringList entries = QDir(tmp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        entries.removeAll(QStringLiteral("vosmik_upg"));
        return entries;
    }

    // Looks for the three traces of a run that went ahead: the restart signal, the updater's
    // record and a folder left behind. A test that has had a successful run before must first
    // remove that run's record and folder.
    void expectNothingStarted(QSignalSpy& restarts)
    {
        EXPECT_EQ(restarts.count(), 0);
        EXPECT_FALSE(QFile::exists(record()));
        EXPECT_EQ(leftovers(), QStringList());
    }

    // One run in which the server answers `path` with `answer`: it ends after
    // that request with nothing started; the boxes it showed (title and text).
    QStringList runRefused(const QString& path, const HttpTestServer::Answer& answer)
    {
        // Replaces one answer and leaves the others as they are, so the rest of the update has to
        // be published before the call.
        server.set(path, answer);
        recorder.boxes.clear();
        QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);

        EXPECT_TRUE(run());

        // The refused request being the last one shows that the run did not go on to the next
        // file.
        EXPECT_EQ(server.requests().last(), path);
        expectNothingStarted(restarts);
        return recorder.boxes;
    }

    // As above, ending in the one box `expected`.
    void runRefused(const QString& path, const HttpTestServer::Answer& answer, const QString& expected)
    {
        EXPECT_EQ(runRefused(path, answer), QStringList({expected}));
    }

    vvtest::TempDir m_work;
    bool m_hadTmp = false;
    QByteArray m_savedTmp;
    HttpTestServer server;
    BoxRecorder recorder;
    // Declared last, so it is destroyed first, while the server and the temporary folder still
    // exist. It is also constructed before SetUp runs, so the tests count on it reading TMPDIR and
    // the web source when it is executed and not when it is made.
    vvtest::TrustingUpgradeDialog dialog;
};

TEST_F(UpgradeTest, NewerSignedArchiveIsStoredCheckedAndHandedToTheUpdater)
{
    // A small archive, and one that arrives in many pieces.
    for (const qint64 size : {qint64(30000), qint64(5) << 20}) {
        SCOPED_TRACE(size);
        const QByteArray archive = someArchive(size);
        publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), archive);
        // With the record of the first size still there, updaterArguments would return at once
        // with the old arguments.
        QFile::remove(record());
        // The server's list grows over both sizes, so the requests of this round are those after
        // this count.
        const int requestsBefore = int(server.requests().size());
        QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);
        QSignalSpy progress(dialog.downloadManager(), &DownloadManager::progress);

        ASSERT_TRUE(run());
        const QStringList args = updaterArguments();

        EXPECT_EQ(recorder.boxes, QStringList());
        EXPECT_EQ(restarts.count(), 1);
        // The order matters: the signature is fetched before the archive, so an update without one
        // costs no large download.
        EXPECT_EQ(server.requests().mid(requestsBefore),
                  QStringList({kDir + "current", kDir + "update.zip.sig", kDir + "update.zip"}));
        // Each argument arrives wrapped in '@'.
        ASSERT_EQ(args.size(), 5) << args.join('|').toStdString();
        EXPECT_EQ(args[0], "@Kestview_LXAnalyst2_Mutex@");
        EXPECT_EQ(args[2], "@" + QDir::currentPath() + "@");
        EXPECT_EQ(args[3], args[2]);
        EXPECT_EQ(args[4], "@vosmikview@");
        // A fresh private folder in the temporary folder, left to the updater.
        ASSERT_TRUE(args[1].startsWith("@" + tmp() + "/vosmik_upg-") && args[1].endsWith("/update@"))
            << args[1].toStdString();
        // Takes the folder out of "@<folder>/update@" by dropping the leading '@' and the eight
        // characters of "/update@", nine in all.
        const QString folder = args[1].mid(1, args[1].size() - 9);
        EXPECT_EQ(std::filesystem::status(folder.toStdString()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        QFile stored(folder + "/updater.zip");
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of archive.
        EXPECT_TRUE(stored.readAll() == storedForm(archive));
        // The network stack reports progress at most every so often.
        ASSERT_GT(progress.count(), 0);
        for (const QList<QVariant>& value : progress) {
            EXPECT_GE(value.at(0).toInt(), 0);
            EXPECT_LE(value.at(0).toInt(), 100);
        }
        QDir(folder).removeRecursively();
    }
}

TEST_F(UpgradeTest, ProgressIsShownOnlyWhenTheServerAnnouncesTheSize)
{
    const QByteArray archive = someArchive(30000);
    publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), archive);
    // No download of this run announces its size.
    for (const QString& path : {kDir + "current", kDir + "update.zip.sig", kDir + "update.zip"}) {
        HttpTestServer::Answer answer = server.answer(path);
        // Changes one property of the published answer, so the body and the signature stay
        // genuine.
        answer.announceSize = false;
        server.set(path, answer);
    }
    QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);
    QSignalSpy progress(dialog.downloadManager(), &DownloadManager::progress);
    QSignalSpy bar(progressBar(), &QProgressBar::valueChanged);

    ASSERT_TRUE(run());

    EXPECT_EQ(recorder.boxes, QStringList());
    EXPECT_EQ(updaterArguments().size(), 5);
    EXPECT_EQ(restarts.count(), 1);
    EXPECT_EQ(progress.count(), 0);
    // The bar may still be reset during the run, so a change of value is accepted as long as it is
    // to 0.
    for (const QList<QVariant>& value : bar)
        EXPECT_EQ(value.at(0).toInt(), 0);
}

TEST(DownloadManagerProgress, PercentOnlyForAKnownTotal)
{
    struct Case {
        qint64 received, total;
        int expected;  // -1: nothing emitted
    };
    // A total of -1 stands for an unknown size, and 0 would be a division by zero. The results are
    // rounded to the nearest percent: 2 of 3 is 66.7 and gives 67, while 1 of 3 gives 33.
    const Case cases[] = {{50, -1, -1}, {50, 0, -1}, {0, 10, 0}, {1, 3, 33}, {2, 3, 67}, {3, 3, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.received << "/" << c.total);
        DownloadManager manager;
        QSignalSpy progress(&manager, &DownloadManager::progress);
        // Called directly, so the calculation is tested without any transfer.
        manager.downloadProgress(c.received, c.total);
        if (c.expected < 0) {
            EXPECT_EQ(progress.count(), 0);
        } else {
            ASSERT_EQ(progress.count(), 1);
            EXPECT_EQ(progress.at(0).at(0).toInt(), c.expected);
        }
    }
}

TEST_F(UpgradeTest, VersionFileDecidesWhetherThereIsAnUpdate)
{
    const QString invalid = box("Error", "Invalid information file");
    const QString noNew = box("No new software", "No new software version available!");
    struct Case {
        QByteArray file;
        QString box;  // empty: the update goes ahead
    };
    // Versions are compared with the middle number weighted by 256, against 0.22.0, which is 22 x
    // 256 = 5632. 0.21.255 comes to 5631 and is not newer, while 0.21.300 comes to 5676 and is.
    // The third number is not held to 255.
    const Case cases[] = {
        {"x 0.22.0 p q r update.zip", noNew},
        {"x 0.21.255 p q r update.zip", noNew},
        {"x 1.0 p q r update.zip", invalid},
        {" 0.23.0 x", invalid},  // field 0 empty: three fields only
        {"x 0.22.1 p q r", invalid},
        {"x 0.22.1 p q r\n", invalid},  // field 5 empty
        {"x 0.22.1 p q r ../update.zip", invalid},
        {"x 0.22.1 p q r update.zip?x=1", invalid},
        {"", invalid},
        {"x 0.21.300 p q r update.zip", {}},  // 21 x 256 + 300 > 22 x 256
        {"x\t0.23.0  p\nq r update.zip\n", {}},
    };
    const QByteArray archive = someArchive(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // A leading blank gives an empty first field and a trailing newline an empty last one. "x
        // 0.22.1 p q r\n" therefore has six fields, the last of them empty, and " 0.23.0 x" has
        // three.
        const QStringList fields = QString::fromLatin1(c.file).split(QRegularExpression("\\s+"));
        // The archive is served and signed under bad names as well, so such a case is refused for
        // its name and not because a file was missing.
        if (fields.size() >= 6)
            publish(fields[1], fields[5], archive);
        // publish has written a version file of its own form, so the exact bytes of the case are
        // put in its place afterwards.
        server.serve(kDir + "current", c.file);
        recorder.boxes.clear();
        QFile::remove(record());
        QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);

        ASSERT_TRUE(run());

        if (c.box.isEmpty()) {
            EXPECT_EQ(recorder.boxes, QStringList());
            EXPECT_EQ(updaterArguments().size(), 5);
            EXPECT_EQ(restarts.count(), 1);
            EXPECT_EQ(server.requests().last(), kDir + "update.zip");
            // An accepted case leaves a folder for the updater, which would count as a leftover in
            // a later case.
            for (const QString& folder : leftovers())
                QDir(tmp() + "/" + folder).removeRecursively();
        } else {
            EXPECT_EQ(recorder.boxes, QStringList({c.box}));
            expectNothingStarted(restarts);
        }
    }
}

TEST_F(UpgradeTest, TransferFailuresAreReportedWithTheServersAnswer)
{
    struct Case {
        const char* name;
        QString failingPath;
        int status;
        QString box;  // a prefix of the box's text for the 500 case
    };
    // A missing file leads to the hint about the web source, and other failures are told with a
    // number and the server's reason. The 401 here is QNetworkReply's own number for an internal
    // server error, not an HTTP status: the server answers 500.
    const Case cases[] = {
        {"no version file", kDir + "current", 404, box("Error", kWebSourceHint)},
        {"version file, server fault", kDir + "current", 500, box("Error", "401 - ")},
        {"no archive", kDir + "update.zip", 404, box("Error", kWebSourceHint)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(1000));
        server.set(c.failingPath, {c.status, "failed"});
        recorder.boxes.clear();
        QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);

        ASSERT_TRUE(run());

        ASSERT_EQ(recorder.boxes.size(), 1);
        EXPECT_TRUE(recorder.boxes[0].startsWith(c.box)) << recorder.boxes[0].toStdString();
        if (c.status == 500) {
            EXPECT_TRUE(recorder.boxes[0].contains("Internal Server Error")) << recorder.boxes[0].toStdString();
        }
        expectNothingStarted(restarts);
    }
}

TEST_F(UpgradeTest, ArchiveThatIsNotGenuineIsRefusedAndRemoved)
{
    const QByteArray archive = someArchive(3000);
    QByteArray tampered = archive;
    // One flipped bit in the middle keeps the length as it was, so the size gives nothing away and
    // the signature check has to find it.
    tampered[1500] = char(tampered[1500] ^ 1);
    const QString sig = kDir + "update.zip.sig";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Each case starts from the genuine update and spoils one thing in it. The signatures for
    // another version, name or platform are real ones by the trusted key over the same archive, so
    // they fail only if those values are part of the signed message.
    const Case cases[] = {
        {"tampered archive", [&] { server.serve(kDir + "update.zip", tampered); }},
        {"signed by another key",
         [&] { server.serve(sig, signArchive("0.22.1", "update.zip", archive, throwawayKey())); }},
        {"no signature", [&] { server.set(sig, {404, "none"}); }},
        {"signature for another version", [&] { server.serve(sig, signArchive("0.22.2", "update.zip", archive)); }},
        {"signature for another name", [&] { server.serve(sig, signArchive("0.22.1", "other.zip", archive)); }},
        {"signature for another platform",
         [&] { server.serve(sig, signArchive("0.22.1", "update.zip", archive, trustedKey(), "32")); }},
        {"malformed signature", [&] { server.serve(sig, "not a signature"); }},
        {"empty signature", [&] { server.serve(sig, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), archive);
        // This has to follow publish, which would otherwise put the genuine files back.
        c.arrange();
        recorder.boxes.clear();
        QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);

        ASSERT_TRUE(run());

        // All these causes give the same text, so the box does not tell which check failed.
        EXPECT_EQ(recorder.boxes, QStringList({box("Error", UpgradeDialog::integrityFailureText())}));
        expectNothingStarted(restarts);
    }
}

TEST_F(UpgradeTest, ArchiveOverTheCapIsToldTooLarge)
{
    const QByteArray archive = someArchive(3000);
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "size announced" : "size not announced");
        publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), archive);
        // One byte less than the archive has, so the case sits right at the edge of the limit.
        dialog.setArchiveSizeLimit(2999);
        // With the size announced, the header is enough to refuse the archive. Without it, the
        // dialog has to count the bytes as they arrive, and the box must be the same.
        runRefused(kDir + "update.zip", {200, archive, announced}, box("Error", UpgradeDialog::tooLargeText(2999)));
        EXPECT_TRUE(recorder.boxes.value(0).contains("larger than 2999 bytes"));
    }
}

TEST_F(UpgradeTest, ProgramTrustsOnlyItsBuiltInKey)
{
    publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(1000));
    // The plain dialog does not override trustedPublicKey, so the update signed with the test key
    // is foreign to it although it is otherwise complete.
    UpgradeDialog shipped;
    QSignalSpy restarts(&shipped, &UpgradeDialog::restartRequired);

    shipped.execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shipped.isVisible(); }, kWaitMs));

    EXPECT_EQ(recorder.boxes, QStringList({box("Error", UpgradeDialog::integrityFailureText())}));
    // The archive was fetched before the refusal, so it was the signature check over its bytes
    // that failed and not an earlier step.
    EXPECT_EQ(server.requests().last(), kDir + "update.zip");
    expectNothingStarted(restarts);
}

TEST_F(UpgradeTest, MissingSignatureStopsBeforeTheArchiveIsFetched)
{
    publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(1000));
    server.set(kDir + "update.zip.sig", {404, "none"});
    QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);

    ASSERT_TRUE(run());

    EXPECT_EQ(recorder.boxes, QStringList({box("Error", UpgradeDialog::integrityFailureText())}));
    // The list is searched for whole paths, so the request for "update.zip.sig" does not count as
    // one for the archive.
    EXPECT_FALSE(server.requests().contains(kDir + "update.zip"));
    expectNothingStarted(restarts);
}

TEST_F(UpgradeTest, DownloadOfAnEarlierRunNeverFeedsTheNextRun)
{
    publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(1000));
    server.set(kDir + "update.zip", {200, someArchive(1000), true, /*hold=*/true});
    QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);

    // First run: the operator closes the dialog while the archive is on its way.
    dialog.execute();
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.held() == 1; }, kWaitMs));
    dialog.close();
    // Hiding the dialog alone would leave the connection open. Its end, seen from the server,
    // shows that closing the dialog gave up the transfer.
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.connections() == 0; }, kWaitMs));
    // Second run: no newer version this time.
    server.serve(kDir + "current", "x 0.22.0 p q r update.zip");
    server.release(kDir + "update.zip");

    ASSERT_TRUE(run());

    EXPECT_EQ(recorder.boxes, QStringList({box("No new software", "No new software version available!")}));
    // The spy was set up before the first run, so this covers both runs.
    expectNothingStarted(restarts);
}

TEST_F(UpgradeTest, OversizedVersionFileIsRefusedAsInvalid)
{
    const QByteArray file = "x 0.22.1 p q r update.zip ";
    // Padding with blanks changes the size and not the fields, so the size alone decides between
    // the cases. A file of exactly the limit is accepted, and one more byte is not.
    const QByteArray atLimit = file + QByteArray(UpgradeDialog::kVersionFileSizeLimit - file.size(), ' ');
    struct Case {
        const char* name;
        HttpTestServer::Answer answer;
        bool accepted;
    };
    // The endless bodies are 2^40 bytes, generated as the connection drains. The values after the
    // body are announceSize, hold, stallAfter and generatedSize, so both of them use a generated
    // body that is neither held nor stalled.
    const Case cases[] = {
        {"at the limit", {200, atLimit}, true},
        {"one byte over, size announced", {200, atLimit + ' '}, false},
        {"one byte over, size not announced", {200, atLimit + ' ', false}, false},
        {"endless", {200, {}, false, false, -1, qint64(1) << 40}, false},
        {"endless, a huge size announced", {200, {}, true, false, -1, qint64(1) << 40}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(1000));
        server.set(kDir + "current", c.answer);
        recorder.boxes.clear();
        QFile::remove(record());
        QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);

        ASSERT_TRUE(run());

        if (c.accepted) {
            EXPECT_EQ(recorder.boxes, QStringList());
            EXPECT_EQ(updaterArguments().size(), 5);
            EXPECT_EQ(restarts.count(), 1);
            for (const QString& folder : leftovers())
                QDir(tmp() + "/" + folder).removeRecursively();
        } else {
            EXPECT_EQ(recorder.boxes, QStringList({box("Error", "Invalid information file")}));
            EXPECT_EQ(server.requests().last(), kDir + "current");
            expectNothingStarted(restarts);
        }
        // For an endless body this shows that the dialog dropped the connection, since the server
        // would go on sending for as long as it was open.
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.connections() == 0; }, kWaitMs));
    }
}

TEST_F(UpgradeTest, SizeAnnouncedOverTheCapIsRefusedBeforeAnyBody)
{
    const QString invalid = box("Error", "Invalid information file");
    const QString refused = box("Error", UpgradeDialog::integrityFailureText());
    struct Case {
        const char* name;
        QString path;
        qint64 announced;
        qint64 sentBeforeSilence;
        QString box;
    };
    // Each size is one byte over its limit. The server then sends nothing, or 25 bytes, and goes
    // silent, so the dialog can know of the excess from the header alone.
    const Case cases[] = {
        {"version file", kDir + "current", UpgradeDialog::kVersionFileSizeLimit + 1, 0, invalid},
        {"version file, some bytes first", kDir + "current", UpgradeDialog::kVersionFileSizeLimit + 1, 25, invalid},
        {"signature", kDir + "update.zip.sig", UpgradeDialog::kSignatureSizeLimit + 1, 0, refused},
        {"archive", kDir + "update.zip", UpgradeDialog::kDefaultArchiveSizeLimit + 1, 0,
         box("Error", UpgradeDialog::tooLargeText(UpgradeDialog::kDefaultArchiveSizeLimit))},
    };
    // Only the announced size can end these transfers in time.
    dialog.downloadManager()->setStallTimeout(3600 * 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(1000));
        HttpTestServer::Answer silent;
        silent.generatedSize = c.announced;
        // A value of 0 stalls right after the header, since sendMore then has no byte of the body
        // to send.
        silent.stallAfter = c.sentBeforeSilence;
        runRefused(c.path, silent, c.box);
        // The stalled server would keep the connection open, so its end means that the dialog
        // closed it. It also leaves the counts at zero for the next case.
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.connections() == 0; }, kWaitMs));
    }
}

// The stages of a run at which the server stops answering.
struct Stall {
    const char* name;
    QString path;
    HttpTestServer::Answer answer;  // held, or stalled part-way
};

// Lists six points at which a run can hang: each of the three downloads, once without any answer
// and once stopped part-way. The bodies are genuine and fit what the tests publish, so an answer
// released later could carry the run on if the dialog still listened to it.
std::vector<Stall> stalls()
{
    const QByteArray archive = someArchive(30000);
    const QByteArray signature = signArchive("0.22.1", "update.zip", archive);
    const QByteArray version = "x 0.22.1 p q r update.zip\n";
    return {
        {"version file, no answer", kDir + "current", {200, version, true, true}},
        {"version file, part-way", kDir + "current", {200, version, true, false, 5}},
        {"signature, no answer", kDir + "update.zip.sig", {200, signature, true, true}},
        {"signature, part-way", kDir + "update.zip.sig", {200, signature, false, false, 10}},
        {"archive, no answer", kDir + "update.zip", {200, archive, true, true}},
        {"archive, part-way", kDir + "update.zip", {200, archive, true, false, 10000}},
    };
}

TEST_F(UpgradeTest, ServerThatClosesPartWayIsToldByTheBytesReceived)
{
    const QByteArray archive = someArchive(30000);
    const QByteArray version = "x 0.22.1 p q r update.zip\n";
    const QByteArray signature = signArchive("0.22.1", "update.zip", archive);
    struct Case {
        const char* name;
        QString path;
        HttpTestServer::Answer answer;
        qint64 announced;
    };
    // Each answer promises its full size and closes early: the archive after 10000 of 30000 bytes,
    // the large one after 3 of 5 MiB, the version file after 5 of 26. The signature sends none of
    // its 64 bytes, so the end of the connection comes right after the header.
    HttpTestServer::Answer cutArchive{200, archive};
    cutArchive.closeAfter = 10000;
    HttpTestServer::Answer cutVersion{200, version};
    cutVersion.closeAfter = 5;
    HttpTestServer::Answer cutSignature{200, signature};
    cutSignature.closeAfter = 0;
    HttpTestServer::Answer cutLarge;
    cutLarge.generatedSize = 5 << 20;
    cutLarge.closeAfter = 3 << 20;
    const Case cases[] = {
        {"archive", kDir + "update.zip", cutArchive, 30000},
        {"large archive", kDir + "update.zip", cutLarge, 5 << 20},
        {"version file", kDir + "current", cutVersion, 26},
        {"signature", kDir + "update.zip.sig", cutSignature, 64},
    };
    // What arrives of the bytes sent before the close depends on how far the
    // network stack had read when it saw the connection end.
    const QRegularExpression told(QStringLiteral("^Error / 2 - The download ended early: received (\\d+) of (\\d+) bytes$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), archive);

        const QStringList boxes = runRefused(c.path, c.answer);

        ASSERT_EQ(boxes.size(), 1);
        const QRegularExpressionMatch match = told.match(boxes[0]);
        ASSERT_TRUE(match.hasMatch()) << boxes[0].toStdString();
        EXPECT_LE(match.captured(1).toLongLong(), c.answer.closeAfter);
        // The total has to be the announced one, even though that many bytes never came.
        EXPECT_EQ(match.captured(2).toLongLong(), c.announced);
    }
}

TEST_F(UpgradeTest, ServerThatStopsSendingEndsInATimeOut)
{
    EXPECT_EQ(dialog.downloadManager()->stallTimeout(), 30000);
    for (const Stall& c : stalls()) {
        SCOPED_TRACE(c.name);
        // The case before left the time-out at 50 ms, which could end this run before it reaches
        // the stage where the server stops.
        dialog.downloadManager()->setStallTimeout(DownloadManager::kDefaultStallTimeoutMs);
        publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(30000));
        server.set(c.path, c.answer);
        recorder.boxes.clear();
        QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);

        dialog.execute();
        // A case either holds its answer or stalls it, so the sum is 1 as soon as the run hangs at
        // the stage meant.
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.held() + server.stalled() == 1; }, kWaitMs));
        EXPECT_EQ(server.requests().last(), c.path);
        // The server has stopped: only the time-out can end the transfer now.
        dialog.downloadManager()->setStallTimeout(50);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !dialog.isVisible(); }, kWaitMs));

        EXPECT_EQ(recorder.boxes, QStringList({box("Error", "4 - No data from the server for 0.05 s")}));
        expectNothingStarted(restarts);
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.connections() == 0; }, kWaitMs));
    }
}

TEST_F(UpgradeTest, ServerThatTricklesEndsWithinItsBound)
{
    DownloadManager* manager = dialog.downloadManager();
    EXPECT_EQ(manager->transferTimeout(), 60000);
    EXPECT_EQ(manager->minimumRate(), 1024);
    EXPECT_EQ(manager->rateWindow(), 60000);
    // Bodies that take minutes at one byte every 20 ms: only a bound ends them.
    const QByteArray version = "x 0.22.1 p q r update.zip";
    // Blanks fill the file up to its size limit. It stays valid, so neither its size nor its
    // contents can end the run before the time bound does.
    HttpTestServer::Answer file{200, version + QByteArray(UpgradeDialog::kVersionFileSizeLimit - version.size(), ' ')};
    HttpTestServer::Answer signature;
    signature.generatedSize = UpgradeDialog::kSignatureSizeLimit;
    HttpTestServer::Answer archive;
    archive.generatedSize = 30000;
    const QString tooLong = box("Error", "4 - The server did not send the whole file within 0.2 s");
    struct Case {
        const char* name;
        QString path;
        HttpTestServer::Answer answer;
        QString box;
    };
    // The version file and the signature are bounded by the time of the whole transfer, the
    // archive by its pace. Both bounds are set in each case, and the rate window of 0.1 s passes
    // before the 0.2 s are over, so these boxes also show that the pace is not applied to the two
    // small files.
    const Case cases[] = {
        {"version file", kDir + "current", file, tooLong},
        {"signature", kDir + "update.zip.sig", signature, tooLong},
        {"archive", kDir + "update.zip", archive, box("Error", "4 - The server sent less than 100000 bytes in 0.1 s")},
    };
    // Taken by value, because the trickle is added to the answer below.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        // Both bounds go back to their defaults, so the short ones of the case before do not end
        // this run on its way to the slow file.
        manager->setTransferTimeout(DownloadManager::kDefaultTransferTimeoutMs);
        manager->setMinimumRate(DownloadManager::kDefaultMinimumRate, DownloadManager::kDefaultRateWindowMs);
        publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(30000));
        c.answer.trickleMs = 20;
        server.set(c.path, c.answer);
        recorder.boxes.clear();
        QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);

        dialog.execute();
        // trickling() counts an answer once its first byte is out, so the transfer is known to be
        // making progress when the bounds are tightened.
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.trickling() == 1; }, kWaitMs));
        EXPECT_EQ(server.requests().last(), c.path);
        // Each byte keeps the no-progress time-out away; the pace bounds end it.
        manager->setTransferTimeout(200);
        // 1000000 bytes a second over 100 ms makes the 100000 bytes named in the box. At one byte
        // every 20 ms about five arrive in that time.
        manager->setMinimumRate(1000000, 100);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !dialog.isVisible(); }, kWaitMs));

        EXPECT_EQ(recorder.boxes, QStringList({c.box}));
        expectNothingStarted(restarts);
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.connections() == 0; }, kWaitMs));
    }
}

TEST_F(UpgradeTest, CancelOrClosingStopsTheRunAtOnce)
{
    // The three ways in which a user can leave the dialog. Each of them is tried at each of the
    // six stages.
    const std::pair<const char*, std::function<void(UpgradeDialog&)>> actions[] = {
        {"Cancel", [](UpgradeDialog& d) { d.findChild<QPushButton*>("btn_cancel")->click(); }},
        {"close", [](UpgradeDialog& d) { d.close(); }},
        {"Escape", [](UpgradeDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    for (const Stall& c : stalls()) {
        for (const auto& [action, stop] : actions) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << action);
            publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(30000));
            server.set(c.path, c.answer);
            recorder.boxes.clear();
            QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);
            DownloadManager* manager = dialog.downloadManager();
            QSignalSpy results(manager, qOverload<QByteArray>(&DownloadManager::results));
            QSignalSpy written(manager, &DownloadManager::written);
            QSignalSpy errors(manager, &DownloadManager::error);

            dialog.execute();
            ASSERT_TRUE(QTest::qWaitFor([this] { return server.held() + server.stalled() == 1; }, kWaitMs));
            // The signature's path ends in ".sig", so this picks the archive's stages. The folder
            // is made when the archive is fetched, and the check on leftovers at the end then
            // shows that cancelling removed it.
            if (c.path.endsWith(".zip")) {
                EXPECT_EQ(leftovers().size(), 1) << "the archive's folder is there while it arrives";
            }
            // At a later stage the version file, and perhaps the signature, have already been
            // delivered. What counts is that no result is added after the stop.
            const qsizetype resultsBefore = results.count();
            stop(dialog);
            // Checked without running the event loop in between: the dialog has to be gone when
            // the call returns.
            EXPECT_FALSE(dialog.isVisible());

            // The transfer is gone: the server sees its connection closed.
            ASSERT_TRUE(QTest::qWaitFor([this] { return server.connections() == 0; }, kWaitMs));
            server.release(c.path);
            // Gives signals still queued from the stopped transfer their chance to arrive before
            // the counts are checked.
            QCoreApplication::processEvents();
            EXPECT_EQ(results.count(), resultsBefore);
            EXPECT_EQ(written.count(), 0);
            EXPECT_EQ(errors.count(), 0);
            EXPECT_EQ(recorder.boxes, QStringList());
            expectNothingStarted(restarts);
        }
    }
}

TEST_F(UpgradeTest, MissingTemporaryFolderIsRefusedBeforeTheArchiveIsFetched)
{
    publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(1000));
    // The root folder is watched because a path built from an empty folder name would end up
    // there.
    const auto atRoot = [] { return QDir("/").entryList({"vosmik_upg*"}, QDir::AllEntries | QDir::Hidden); };
    const QStringList rootBefore = atRoot();
    // The folder is named but not created. TearDown puts the variable back.
    qputenv("TMPDIR", (root() + "/missing").toUtf8());
    QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);

    ASSERT_TRUE(run());

    EXPECT_EQ(recorder.boxes, QStringList({box("Error", "The update could not be stored and was not installed: "
                                                        "TMPDIR names " + root() + "/missing, which is no folder")}));
    EXPECT_FALSE(server.requests().contains(kDir + "update.zip"));
    EXPECT_EQ(atRoot(), rootBefore);
    // The dialog must not create the missing folder on its own either.
    EXPECT_FALSE(QFileInfo::exists(root() + "/missing"));
    expectNothingStarted(restarts);
}

TEST_F(UpgradeTest, FullTemporaryFolderIsToldWithTheSystemsReason)
{
    publish(QStringLiteral("0.22.1"), QStringLiteral("update.zip"), someArchive(30000));
    QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);
    {
        // Stands in for a full disk: the system refuses to let a file grow past 10000 bytes, and
        // the stored form of the archive needs 30004. The braces end the object's life before the
        // checks below.
        const vvtest::FileSizeLimit full(10000);  // the stored archive stops part-way
        ASSERT_TRUE(run());
    }

    EXPECT_EQ(recorder.boxes,
              QStringList({box("Error", "299 - Cannot store the download: " + systemReason(EFBIG))}));
    EXPECT_EQ(server.requests().last(), kDir + "update.zip");
    expectNothingStarted(restarts);
}

TEST_F(UpgradeTest, DeleteDirLeavesALinkedFolderAlone)
{
    // The path is itself a link, and TearDown checks that both the link and the folder behind it
    // are still there.
    dialog.deleteDir(planted());
    const QString own = tmp() + "/own";
    ASSERT_TRUE(QDir().mkpath(own + "/sub"));
    // Here the link lies inside a real folder. That folder has to go completely, link included,
    // while the file behind the link is again checked by TearDown.
    ASSERT_TRUE(QFile::link(target(), own + "/sub/link"));
    dialog.deleteDir(own);
    EXPECT_FALSE(QFileInfo::exists(own));
}

TEST_F(UpgradeTest, AboutBoxRunsTheDialogAndForwardsItsRestartSignal)
{
    server.serve(kDir + "current", "x 0.22.0 p q r update.zip");
    registerProgramParts();
    AboutDialog about;
    auto* upgrade = about.findChild<UpgradeDialog*>();
    ASSERT_NE(upgrade, nullptr);
    EXPECT_FALSE(about.findChild<QPushButton*>("btn_upgrade")->isEnabled());
    QSignalSpy forwarded(&about, &AboutDialog::restartRequired);

    // The button is disabled at this point and would ignore a click, so the slot is called
    // directly.
    about.on_btn_upgrade_clicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !upgrade->isVisible(); }, kWaitMs));
    EXPECT_EQ(recorder.boxes, QStringList({box("No new software", "No new software version available!")}));

    // No update went ahead in this run, so the signal is emitted by hand to test the forwarding
    // alone.
    emit upgrade->restartRequired();
    EXPECT_EQ(forwarded.count(), 1);
}

bool writeFile(const QString& path, const QByteArray& data,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    // The permissions default to the owner's alone because the tool warns about a key that others
    // can read, and several tests compare its error output as a whole.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.setPermissions(permissions);
}

struct ToolRun {
    // Stays -1 for a tool that did not finish, which no test takes for a success or a refusal.
    int exitCode = -1;
    QString errors;
};

// `inChild` runs in the tool's process before the tool does; `environment`
// is added to the tool's. A tool that blocks fails the test here instead of
// hanging it.
ToolRun runSigningTool(const QStringList& args, const std::function<void()>& inChild = {},
                       const QHash<QString, QString>& environment = {})
{
    QProcess tool;
    // Runs after the fork and before the tool is loaded, so limits and signal settings made there
    // apply to the tool and not to the test program.
    if (inChild)
        tool.setChildProcessModifier(inChild);
    // Starts from the test's own environment, since a set environment replaces the inherited one
    // completely.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    tool.setProcessEnvironment(env);
    tool.start(VV_SIGN_TOOL, args);
    // Also false when the tool could not be started, which is then reported in the same way. After
    // the kill, the second wait collects the process.
    if (!tool.waitForFinished(kWaitMs)) {
        tool.kill();
        tool.waitForFinished();
        return {-1, QStringLiteral("did not finish")};
    }
    return {tool.exitCode(), QString::fromLocal8Bit(tool.readAllStandardError())};
}

// Gives each test a folder with a key and an archive of 5000 bytes. The tests start the real tool
// on them and look at its exit code, its messages and the files it leaves.
class UpdateSigningTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(writeFile(key(), trustedKey()));
        ASSERT_TRUE(writeFile(archive(), someArchive(5000)));
    }
    QString path(const QString& name) const { return QString::fromStdString(m_dir.file(name.toStdString())); }
    QString key() const { return path("key.pem"); }
    QString archive() const { return path("update.zip"); }

    vvtest::TempDir m_dir;
};

TEST_F(UpdateSigningTool, SignsWithAKeyFileAndPrintsItsPublicHalf)
{
    const ToolRun signing = runSigningTool({key(), "64", "0.22.1", "update.zip", archive()});
    EXPECT_EQ(signing.exitCode, 0) << signing.errors.toStdString();
    // A key readable by its owner alone gives no warning, so nothing at all is printed here.
    EXPECT_EQ(signing.errors, QString());
    QFile sig(archive() + ".sig");
    ASSERT_TRUE(sig.open(QIODevice::ReadOnly));
    const QByteArray publicKey = updatesig::publicKeyOf(trustedKey());
    // The message is built here from the same values, so the signature must cover the platform,
    // version, name and contents exactly as the program puts them together.
    EXPECT_TRUE(updatesig::verify(publicKey, updatesig::signedMessage("64", "0.22.1", "update.zip", someArchive(5000)),
                                  sig.readAll()));

    QProcess tool;
    tool.start(VV_SIGN_TOOL, {"--public-key", key()});
    ASSERT_TRUE(tool.waitForFinished(kWaitMs));
    QByteArray printed;
    // The key is printed as hexadecimal numbers parted by white space, each followed by one more
    // character. Cutting that off turns an item such as "1f," into the byte 31.
    for (const QByteArray& byte : tool.readAllStandardOutput().simplified().split(' '))
        printed.append(char(byte.chopped(1).toUInt(nullptr, 16)));
    EXPECT_EQ(printed, publicKey);

    EXPECT_NE(runSigningTool({path("missing.pem"), "64", "0.22.1", "update.zip", archive()}).exitCode, 0);
}

TEST_F(UpdateSigningTool, RefusesWhatTheProgramWouldNotAccept)
{
    ASSERT_TRUE(writeFile(path("victim"), "precious"));
    ASSERT_TRUE(QFile::link(path("victim"), path("link.sig")));
    // The target does not exist, so a tool that wrote through this link would create it. The last
    // check of this test looks for that.
    ASSERT_TRUE(QFile::link(path("created"), path("dangling.sig")));
    // The archive under other names: a hard link, and its own name reached through a linked folder.
    ASSERT_EQ(::link(QFile::encodeName(archive()).constData(), QFile::encodeName(path("hard.sig")).constData()), 0);
    // The link leads back to the folder it is in, so "folder/update.zip" is the archive under
    // another path. Comparing paths as text would not notice.
    ASSERT_TRUE(QFile::link(path("."), path("folder")));
    struct Case {
        QString platform, version, name, output;  // output empty: the default beside the archive
        QString error;
    };
    // Each case is wrong in one value. The ones with a newline are there because `$` in a regular
    // expression also matches before a final newline, so a check anchored that way would let
    // "0.22.1\n" through.
    const Case cases[] = {
        {"64", "not-a-version", "update.zip", {}, "not a version"},
        {"64", "1.2", "update.zip", {}, "not a version"},
        {"64", "1.x.3", "update.zip", {}, "not a version"},
        {"64", "1.2.3 ", "update.zip", {}, "not a version"},
        {"64", "0.22.1\n", "update.zip", {}, "not a version"},
        {"64", "\n0.22.1", "update.zip", {}, "not a version"},
        {"32", "0.22.1", "update.zip", {}, "not a platform"},
        {"", "0.22.1", "update.zip", {}, "not a platform"},
        {"x y", "0.22.1", "update.zip", {}, "not a platform"},
        {"64\n", "0.22.1", "update.zip", {}, "not a platform"},
        {"64", "0.22.1", "a b/../c", {}, "not an archive name"},
        {"64", "0.22.1", "../update.zip", {}, "not an archive name"},
        {"64", "0.22.1", "update.zip?x", {}, "not an archive name"},
        {"64", "0.22.1", "", {}, "not an archive name"},
        {"64", "0.22.1", "update.zip", path("link.sig"), "symbolic link"},
        {"64", "0.22.1", "update.zip", path("dangling.sig"), "symbolic link"},
        {"64", "0.22.1", "update.zip", archive(), "is the archive itself"},
        {"64", "0.22.1", "update.zip", path("hard.sig"), "is the archive itself"},
        {"64", "0.22.1", "update.zip", path("folder/update.zip"), "is the archive itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.platform + " | " + c.version + " | " + c.name + " | " + c.output).toStdString());
        QStringList args = {key(), c.platform, c.version, c.name, archive()};
        if (!c.output.isEmpty())
            args << c.output;
        const ToolRun run = runSigningTool(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(c.error)) << run.errors.toStdString();
        // A refusal must leave no signature under the default name, even in the cases that name
        // another output.
        EXPECT_FALSE(QFileInfo::exists(archive() + ".sig"));
        QFile signedArchive(archive());
        ASSERT_TRUE(signedArchive.open(QIODevice::ReadOnly));
        // Matters most where the output is the archive under one of its names: opening it for
        // writing would already have emptied it.
        EXPECT_EQ(signedArchive.readAll(), someArchive(5000));
    }
    QFile victim(path("victim"));
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo::exists(path("created")));
}

TEST_F(UpdateSigningTool, RefusesWhatWouldHangItOrCostTheKey)
{
    ASSERT_EQ(::link(QFile::encodeName(key()).constData(), QFile::encodeName(path("hard.pem")).constData()), 0);
    // Opening a fifo normally blocks until the other end is opened too. Nobody does so here, so a
    // tool that just opened it would run into the time limit of runSigningTool.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    // One byte over the cap, sparse: it takes no room.
    vvtest::TempDir elsewhere;
    const QString big = QString::fromStdString(elsewhere.file("big.zip"));
    QFile bigFile(big);
    // Kept outside the fixture's folder, so the large files stay out of the snapshots compared
    // below.
    ASSERT_TRUE(bigFile.open(QIODevice::WriteOnly) && bigFile.resize(updatesig::kArchiveSizeLimit + 1));
    bigFile.close();
    // A gigabyte, sparse as well: refused by its size, before a byte of it is read.
    const QString bigKey = QString::fromStdString(elsewhere.file("big.pem"));
    QFile bigKeyFile(bigKey);
    ASSERT_TRUE(bigKeyFile.open(QIODevice::WriteOnly) && bigKeyFile.resize(qint64(1) << 30));
    bigKeyFile.close();
    ASSERT_TRUE(QFile::setPermissions(bigKey, QFile::ReadOwner | QFile::WriteOwner));
    const auto fullDisk = [] { vvtest::limitFileSize(0); };
    // As `ulimit -f 0` leaves a shell: the limit, and the signal at its default.
    const auto sizeLimit = [] {
        vvtest::limitFileSize(0);
        // At its default this signal ends the process on a write past the limit. An exit code of 1
        // with the system's reason therefore shows that the tool deals with the signal itself.
        std::signal(SIGXFSZ, SIG_DFL);
    };
    struct Case {
        const char* name;
        QString archive, output;  // output empty: the default beside the archive
        std::function<void()> inChild;
        QString error;
        QString key = {};  // empty: the key of the fixture
    };
    const Case cases[] = {
        {"key over the cap", archive(), {}, {}, "big.pem: is larger than a signing key can be (65536 bytes at most)",
         bigKey},
        {"output is the key", archive(), key(), {}, key() + ": is the signing key itself"},
        {"output is the key by a hard link", archive(), path("hard.pem"), {}, "hard.pem: is the signing key itself"},
        {"archive is a fifo with no writer", path("fifo"), {}, {}, "fifo: is not a plain file"},
        {"output is a fifo with no reader", archive(), path("fifo"), {}, "fifo: is not a plain file"},
        {"endless archive", "/dev/zero", path("zero.sig"), {}, "/dev/zero: is not a plain file"},
        {"archive over the cap", big, path("big.sig"), {}, "big.zip: is larger than the program downloads (268435456"},
        {"output a device that is always full", archive(), "/dev/full", {}, "/dev/full: is not a plain file"},
        {"full disk", archive(), {}, fullDisk, archive() + ".sig: " + systemReason(EFBIG)},
        {"file-size limit", archive(), {}, sizeLimit, archive() + ".sig: " + systemReason(EFBIG)},
    };
    // Taken after the links, the fifo and the input files are in place, so anything that differs
    // later was done by the tool.
    const std::string before = vvtest::treeSnapshot(m_dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = {c.key.isEmpty() ? key() : c.key, "64", "0.22.1", "update.zip", c.archive};
        if (!c.output.isEmpty())
            args << c.output;

        const ToolRun run = runSigningTool(args, c.inChild);

        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(c.error)) << run.errors.toStdString();
        // The key and the archive as they were, the fifo still a fifo, no signature anywhere.
        EXPECT_EQ(vvtest::treeSnapshot(m_dir.path()), before);
    }
}

// A key or an archive that changes while it is read gives no signature: the
// change comes right after the tool's first read of it, at a point it
// cannot race. The archive is more than one read's worth, so that a cut
// comes in the middle of its read.
TEST_F(UpdateSigningTool, RefusesAKeyOrAnArchiveChangedWhileItIsRead)
{
    const QByteArray archiveBytes = someArchive(300000);
    // The length of the key in PEM form is part of one expected message, so it is taken from the
    // key and not written down as a number.
    const QString keyBytes = QString::number(trustedKey().size());
    // An old modification time: a change in place is told by it whatever the clock's grain.
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    // Each error begins with the name of the file, so that path() can turn it into the full path
    // the tool prints. For the cut, half of 300000 bytes gives the 150000 in the message.
    const struct {
        QString file;
        const char* how;
        QString error;
    } cases[] = {
        {key(), "append", "key.pem: changed while it was read (it held more than its " + keyBytes
                              + " bytes); nothing is signed"},
        {key(), "rewrite", "key.pem: changed while it was read; nothing is signed"},
        {key(), "replace", "key.pem: was replaced while it was read; nothing is signed"},
        {archive(), "append", "update.zip: changed while it was read (it held more than its 300000 bytes); it is not signed"},
        {archive(), "rewrite", "update.zip: changed while it was read; it is not signed"},
        // Cut while it is read and grown back, with its time as it was, before the tool looks again.
        {archive(), "cutback",
         "update.zip: changed while it was read (it ended after 150000 of 300000 bytes); it is not signed"},
        // The same bytes, size and time under the same name: another file all the same.
        {archive(), "replace", "update.zip: was replaced while it was read; it is not signed"},
        // Other bytes at its size, its times set back: after a cut, or in place.
        {key(), "recut", "key.pem: changed while it was read; nothing is signed"},
        {key(), "inplace", "key.pem: changed while it was read; nothing is signed"},
        {archive(), "recut", "update.zip: changed while it was read; it is not signed"},
        {archive(), "inplace", "update.zip: changed while it was read; it is not signed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.file + " " + c.how).toStdString());
        // The case before has changed one of the files on disk, so both are written afresh.
        ASSERT_TRUE(writeFile(key(), trustedKey()));
        ASSERT_TRUE(writeFile(archive(), archiveBytes));
        // Has to come after the writing, which would set the time to now again.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(c.file).constData(), old, 0), 0);

        // The preloaded library acts on the tool's reads of the named file. It aborts the tool if
        // it cannot make the change, so a failed change cannot pass for a refusal.
        const ToolRun run = runSigningTool({key(), "64", "0.22.1", "update.zip", archive()}, {},
                                           {{"LD_PRELOAD", VV_CHANGE_ON_READ},
                                            {"VV_CHANGE_FILE", c.file},
                                            {"VV_CHANGE_HOW", c.how}});

        EXPECT_EQ(run.exitCode, 1);
        // The output is compared as a whole, so a further message or a warning about the key would
        // fail the case as well.
        EXPECT_EQ(run.errors, "vv-sign-update: " + path(c.error) + "\n") << "the reason, naming the file by its path";
        // Besides the two inputs nothing may be left, neither a signature nor a file the tool was
        // still working on.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).join(" "), "key.pem update.zip");
    }

    // The public half of a key that changes while it is read is not printed.
    for (const char* how : {"rewrite", "recut", "inplace"}) {
        SCOPED_TRACE(std::string("--public-key ") + how);
        ASSERT_TRUE(writeFile(key(), trustedKey()));
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(key()).constData(), old, 0), 0);
        // Started directly because runSigningTool returns just the error output, and the point
        // here is that standard output stays empty.
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", VV_CHANGE_ON_READ);
        env.insert("VV_CHANGE_FILE", key());
        env.insert("VV_CHANGE_HOW", how);
        tool.setProcessEnvironment(env);
        tool.start(VV_SIGN_TOOL, {"--public-key", key()});
        ASSERT_TRUE(tool.waitForFinished(kWaitMs));
        EXPECT_EQ(tool.exitCode(), 1);
        EXPECT_EQ(tool.readAllStandardOutput(), QByteArray());
        EXPECT_EQ(QString::fromLocal8Bit(tool.readAllStandardError()),
                  "vv-sign-update: " + key() + ": changed while it was read; nothing is printed\n");
    }
}

TEST_F(UpdateSigningTool, WarnsWhenOthersCanReadTheKey)
{
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    // Read permission for the group or for others is enough on its own to bring the warning.
    const std::pair<QFile::Permissions, bool> cases[] = {
        {owner, false},
        {owner | QFile::ReadGroup, true},
        {owner | QFile::ReadOther, true},
    };
    for (const auto& [permissions, warned] : cases) {
        SCOPED_TRACE(int(permissions));
        ASSERT_TRUE(QFile::setPermissions(key(), permissions));
        const ToolRun run = runSigningTool({key(), "64", "0.22.1", "update.zip", archive()});
        // The warning does not stop the signing: the exit code stays 0, and the removal below
        // succeeds only if a signature was written.
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_EQ(run.errors.contains("warning: " + key() + " can be read by other users"), warned)
            << run.errors.toStdString();
        EXPECT_TRUE(QFile::remove(archive() + ".sig"));
    }
}

// With the signature's name swapped between a plain file and links to the
// archive, the key and another file, as another user may do in a shared
// folder, the tool signs many times: no file behind a link ever changes,
// however the swaps fall among the tool's steps.
TEST_F(UpdateSigningTool, NeverWritesThroughANameSwappedWhileItRuns)
{
    // The victim lies in a folder of its own, which nothing but a write through a link could
    // change.
    vvtest::TempDir outside;
    const std::filesystem::path victim = outside.path() / "victim";
    ASSERT_TRUE(writeFile(QString::fromStdString(victim.string()), someArchive(300)));
    const std::string inputs = vvtest::treeSnapshot(m_dir.path());
    const std::string other = vvtest::treeSnapshot(outside.path());
    const std::filesystem::path signature = m_dir.path() / "update.zip.sig";
    // The signature's name keeps changing in the fixture's folder, so a snapshot of that folder
    // would differ from one moment to the next. The key and the archive are compared by their
    // contents instead, and a snapshot is used for the outer folder alone.
    const auto unchanged = [&] {
        QFile keyFile(key()), archiveFile(archive());
        return keyFile.open(QIODevice::ReadOnly) && keyFile.readAll() == trustedKey()
               && archiveFile.open(QIODevice::ReadOnly) && archiveFile.readAll() == someArchive(5000)
               && vvtest::treeSnapshot(outside.path()) == other;
    };
    {
        const vvtest::NameSwapper swapper(signature, {archive().toStdString(), key().toStdString(), victim});
        for (int run = 0; run < 300; ++run) {
            const ToolRun result = runSigningTool({key(), "64", "0.22.1", "update.zip", archive()});
            // Either outcome is in order, depending on what the name was when the tool looked: a
            // signature, or a refusal. A tool that hung gives -1 and fails here.
            ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1) << run << ": " << result.errors.toStdString();
            ASSERT_TRUE(unchanged()) << "after run " << run;
        }
    }
    // Removing the name takes away a link and not the file behind it. After that the folder has to
    // match the snapshot from before the runs.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(signature.string())));
    EXPECT_EQ(vvtest::treeSnapshot(m_dir.path()), inputs) << "nothing of the tool's own left";
}

} // namespace
