// The measurement page in the room the main window leaves it at its smallest
// size: every text fits its widget, every plot lies inside the page, in each
// colour theme, while a core is measured.
#include "tests/measurement/measurement_fixture.h"

#include <QAbstractButton>
#include <QImage>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include "app/contrast.h"
#include "app/stylesheets.h"
#include "measurement/elidedlabel.h"
#include "measurement/measurementwidget.h"
#include "tests/plots/plot_test_util.h"
#include "tests/protocols/logger_fixture.h"

using namespace mtest;

namespace {

// The main window's page stack at 1190 x 790: menu bar and status strip off.
constexpr int kPageWidth = 1190;
constexpr int kPageHeight = 738;

// What of the page is cut: texts wider or taller than their widget, table
// cells narrower than their text or beyond the table's right edge, plots
// reaching out of the page.
QStringList clipped(QWidget* page)
{
    QStringList out;
    const QRect room = page->rect();
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page))
            continue;
        const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->icon().isNull())
            text = button->text();
        if (!text.isEmpty()) {
            // A button of fixed size needs only room for its text.
            const QSize need = w->minimumSize() == w->maximumSize()
                                   ? w->fontMetrics().size(Qt::TextSingleLine, text)
                                   : w->minimumSizeHint();
            if (w->width() < need.width() || w->height() < need.height())
                out << QStringLiteral("%1 \"%2\" %3x%4 < %5x%6")
                           .arg(w->objectName(), text)
                           .arg(w->width())
                           .arg(w->height())
                           .arg(need.width())
                           .arg(need.height());
        }
        if ((!text.isEmpty() || w->inherits("QCustomPlot")) && !room.contains(r))
            out << QStringLiteral("%1 outside the page").arg(w->objectName());
    }
    auto* table = page->findChild<QTableWidget*>(QStringLiteral("tableDet"));
    for (int row = 0; row < table->rowCount(); ++row)
        for (int col = 0; col < table->columnCount(); ++col) {
            const QTableWidgetItem* item = table->item(row, col);
            if (!item || item->text().isEmpty())
                continue;
            const QFontMetrics fm(item->font().resolve(table->font()));
            const int right = table->columnViewportPosition(col) + table->columnWidth(col);
            if (fm.horizontalAdvance(item->text()) > table->columnWidth(col)
                || right > table->viewport()->width())
                out << QStringLiteral("cell %1,%2 \"%3\"").arg(row).arg(col).arg(item->text());
        }
    return out;
}

// Texts of the page that read poorly on their ground in the current theme:
// labels, buttons and the results table's captions.
QStringList poorlyReadable(QWidget* page)
{
    QStringList out;
    auto check = [&](const QString& what, const QImage& picture, double minimum) {
        const double c = contrast::textContrast(picture);
        if (c < minimum)
            out << QStringLiteral("%1 %2:1").arg(what).arg(c, 0, 'f', 1);
    };
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // A disabled control is meant to read dimmer.
        if (!w->isVisibleTo(page) || w->width() <= 0 || !w->isEnabled())
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w); label && label->pixmap().isNull())
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->icon().isNull())
            text = button->text();
        if (!text.isEmpty())
            check(QStringLiteral("%1 \"%2\"").arg(w->objectName(), text), w->grab().toImage(), contrast::kReadable);
    }
    auto* table = page->findChild<QTableWidget*>(QStringLiteral("tableDet"));
    const QImage shot = table->viewport()->grab().toImage();
    for (int row = 0; row < table->rowCount(); ++row)
        for (int col = 0; col < table->columnCount(); ++col) {
            const QTableWidgetItem* item = table->item(row, col);
            if (item && !item->text().isEmpty())
                check(QStringLiteral("cell \"%1\"").arg(item->text()), shot.copy(table->visualItemRect(item)),
                      contrast::kReadable);
        }
    return out;
}

// Captions of the results table drawn in a colour that no longer shows
// their curve's hue (red K, green U, blue Th, magenta API), as painted.
QStringList captionsOffHue(QWidget* page)
{
    const struct {
        int row;
        QColor hue;
    } captions[] = {{2, Qt::red}, {3, Qt::green}, {4, Qt::blue}, {5, Qt::magenta}};
    QStringList out;
    auto* table = page->findChild<QTableWidget*>(QStringLiteral("tableDet"));
    const QImage shot = table->viewport()->grab().toImage();
    for (const auto& c : captions) {
        const QTableWidgetItem* item = table->item(c.row, 0);
        const QColor painted = contrast::textColour(shot.copy(table->visualItemRect(item))).toHsv();
        const int apart = std::abs(painted.hsvHue() - c.hue.toHsv().hsvHue());
        if (painted.hsvSaturationF() < contrast::kHueKept - 0.05 || std::min(apart, 360 - apart) > 15)
            out << QStringLiteral("%1 %2").arg(item->text(), painted.name());
    }
    return out;
}

class PageLayout : public MeasurementFixture {
protected:
    // A new borehole and a long core on these segments, measured until the
    // results table shows counts per minute in `column`.
    void measureUntilCpmIn(const std::array<vemu::SegmentSetup, 8>& segments, int column)
    {
        start(segments);
        newBorehole();
        op->core = {QStringLiteral("10"), QStringLiteral("0.3"), QStringLiteral("0.05"), QStringLiteral("600")};
        op->onMessage[QStringLiteral("Put sample on conveyor.")] = [this] {
            emu->placeSample(300);
            return int(QMessageBox::Ok);
        };
        page->on_btnMeasCore_clicked();
        ASSERT_TRUE(page->isMeasuring()) << op->messages.join("|").toStdString();
        auto* table = page->findChild<QTableWidget*>(QStringLiteral("tableDet"));
        ASSERT_TRUE(vvtest::waitFor(
            [&] {
                const QTableWidgetItem* cpm = table->item(1, column);
                return cpm && !cpm->text().isEmpty() && cpm->text() != QStringLiteral("-");
            },
            30000));
    }
};

TEST_F(PageLayout, FitsTheSmallestWindowInEveryTheme)
{
    // Eight segments on the bus, four of them enabled: the status grid shows
    // every serial.
    std::array<vemu::SegmentSetup, 8> segments{};
    for (int i = 0; i < 8; ++i)
        segments[i] = {true, i < 4, float(i)};
    // Counts per minute of every enabled segment are in the table.
    ASSERT_NO_FATAL_FAILURE(measureUntilCpmIn(segments, 4));

    const QString dir = qEnvironmentVariable("VV_SCREENSHOT_DIR");
    for (int theme = 0; theme < 3; ++theme) {
        SCOPED_TRACE(theme);
        QSettings().setValue(QStringLiteral("Colors/ColorTheme"), theme);   // as "Set theme" does
        Stylesheets().setStylesheets(theme);
        page->resize(kPageWidth, kPageHeight);
        QCoreApplication::processEvents();
        const QSize need = page->minimumSizeHint();
        EXPECT_LE(need.width(), kPageWidth);
        EXPECT_LE(need.height(), kPageHeight);
        EXPECT_EQ(page->size(), QSize(kPageWidth, kPageHeight));
        EXPECT_EQ(clipped(page.get()).join(QStringLiteral("; ")).toStdString(), "");
        QCoreApplication::processEvents();   // the captions take the theme's shades
        EXPECT_EQ(poorlyReadable(page.get()).join(QStringLiteral("; ")).toStdString(), "");
        EXPECT_EQ(captionsOffHue(page.get()).join(QStringLiteral("; ")).toStdString(), "");
        if (!dir.isEmpty())
            page->grab().save(QStringLiteral("%1/measurement_layout-%2.png").arg(dir).arg(theme));
    }
    qApp->setStyleSheet(QString());
    qApp->setPalette(QApplication::style()->standardPalette());

    op->onMessage[QStringLiteral("interrupt current measurement")] = [] { return int(QMessageBox::Yes); };
    page->on_btnMeasCore_clicked();
    EXPECT_TRUE(waitIdle());
}

TEST_F(PageLayout, InactiveSegmentCaptionsNameTheSegmentsOfTheValues)
{
    // Segments 1 to 4 enabled; segment 3 is not on the bus, so not active.
    std::array<vemu::SegmentSetup, 8> segments{};
    for (int i = 0; i < 4; ++i)
        segments[i] = {i != 2, true, float(i)};
    op->boreholeName = QStringLiteral("XCHECK-1");
    ASSERT_NO_FATAL_FAILURE(measureUntilCpmIn(segments, 3));
    auto* table = page->findChild<QTableWidget*>(QStringLiteral("tableDet"));
    auto text = [&](int row, int col) { return table->item(row, col) ? table->item(row, col)->text() : QString(); };
    EXPECT_EQ(text(0, 1), QStringLiteral("SEG 1"));
    EXPECT_EQ(text(0, 2), QStringLiteral("SEG 2"));
    EXPECT_EQ(text(0, 3), QStringLiteral("SEG 4"));
    // No caption and no value column beyond the active segments.
    EXPECT_EQ(text(0, 4), QString());
    EXPECT_EQ(text(1, 4), QString());

    const QString dir = qEnvironmentVariable("VV_SCREENSHOT_DIR");
    page->show();
    for (int theme = 0; theme < 3; ++theme) {
        SCOPED_TRACE(theme);
        QSettings().setValue(QStringLiteral("Colors/ColorTheme"), theme);   // as "Set theme" does
        Stylesheets().setStylesheets(theme);
        page->resize(kPageWidth, kPageHeight);
        QCoreApplication::processEvents();
        auto* name = page->findChild<QLabel*>(QStringLiteral("label_caption"));
        EXPECT_EQ(name->text(), QStringLiteral("XCHECK-1"));
        EXPECT_GE(name->width(), name->fontMetrics().horizontalAdvance(name->text()));
        EXPECT_EQ(clipped(page.get()).join(QStringLiteral("; ")).toStdString(), "");
        if (!dir.isEmpty())
            page->grab().save(QStringLiteral("%1/measurement_inactive-%2.png").arg(dir).arg(theme));
    }
    qApp->setStyleSheet(QString());
    qApp->setPalette(QApplication::style()->standardPalette());

    op->onMessage[QStringLiteral("interrupt current measurement")] = [] { return int(QMessageBox::Yes); };
    page->on_btnMeasCore_clicked();
    EXPECT_TRUE(waitIdle());
}

TEST_F(PageLayout, LongBoreholeNamesAreCutBeforeTheDepths)
{
    // The longest names the database holds: 64 bytes of ASCII or of
    // two-byte letters.
    start(segmentsOneAndThree());
    const QString dir = qEnvironmentVariable("VV_SCREENSHOT_DIR");
    const struct {
        const char* what;
        QString name;
    } cases[] = {
        {"ascii", QString(64, QLatin1Char('W'))},
        {"two-byte", QString(32, QChar(0x017E))},
    };
    auto* name = page->findChild<ElidedLabel*>(QStringLiteral("label_caption"));
    ASSERT_NE(name, nullptr);
    auto* startCaption = page->findChild<QLabel*>(QStringLiteral("label_2"));
    page->show();
    for (const auto& c : cases) {
        op->boreholeName = c.name;
        newBorehole();
        for (int theme = 0; theme < 3; ++theme) {
            SCOPED_TRACE(QStringLiteral("%1, theme %2").arg(QString::fromLatin1(c.what)).arg(theme).toStdString());
            Stylesheets().setStylesheets(theme);
            page->resize(kPageWidth, kPageHeight);
            QCoreApplication::processEvents();
            EXPECT_EQ(name->text(), c.name);
            EXPECT_EQ(name->toolTip(), c.name);
            EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
            EXPECT_LE(name->fontMetrics().horizontalAdvance(name->shownText()), name->contentsRect().width());
            // The name ends before the start depth's caption; the page keeps its width.
            EXPECT_LT(name->geometry().right(), startCaption->geometry().left());
            EXPECT_LE(page->minimumSizeHint().width(), kPageWidth);
            EXPECT_EQ(page->width(), kPageWidth);
            EXPECT_EQ(clipped(page.get()).join(QStringLiteral("; ")).toStdString(), "");
            if (!dir.isEmpty())
                page->grab().save(QStringLiteral("%1/measurement_long_name-%2-%3.png")
                                      .arg(dir, QString::fromLatin1(c.what))
                                      .arg(theme));
        }
        page->on_btnCloseBorehole_clicked();
    }
    qApp->setStyleSheet(QString());
    qApp->setPalette(QApplication::style()->standardPalette());
}

// The results table is a display: the pointer over a cell does not change
// how it looks (the dark theme paints a hovered item in its selection
// colours), and a click on any cell, a double click, the wheel or a key
// neither scrolls it nor selects or makes a cell current; the captions stay
// in the first column.
TEST_F(PageLayout, ResultsTableTakesNoPointerClickWheelOrKey)
{
    std::array<vemu::SegmentSetup, 8> segments{};
    for (int i = 0; i < 8; ++i)
        segments[i] = {true, true, float(i)};
    start(segments);
    Stylesheets().setStylesheets(0);
    const auto plainTheme = qScopeGuard([] {
        qApp->setStyleSheet(QString());
        qApp->setPalette(QApplication::style()->standardPalette());
    });
    page->resize(kPageWidth, kPageHeight);
    page->show();
    page->setupTableResults();
    page->clearData();
    QCoreApplication::processEvents();
    auto* table = page->findChild<QTableWidget*>(QStringLiteral("tableDet"));
    QWidget* cells = table->viewport();

    const QImage unpointed = cells->grab().toImage();
    for (const QPoint cell : {QPoint(1, 1), QPoint(1, 0)}) {
        QTest::mouseMove(cells, table->visualItemRect(table->item(cell.x(), cell.y())).center());
        QCoreApplication::processEvents();
        EXPECT_EQ(cells->grab().toImage(), unpointed) << "the pointer over cell " << cell.x() << "," << cell.y();
    }
    plottest::screenshot(page.get(), QStringLiteral("measurement_table_pointed.png"));
    // The table's right edge cuts a column: its cells are partly shown.
    const int cut = table->columnAt(cells->width() - 1);
    ASSERT_GT(cut, 0);
    ASSERT_GT(table->columnViewportPosition(cut) + table->columnWidth(cut), cells->width());

    const auto still = [&](const std::string& after) {
        EXPECT_EQ(table->horizontalScrollBar()->value(), 0) << after;
        EXPECT_EQ(table->verticalScrollBar()->value(), 0) << after;
        EXPECT_EQ(table->columnViewportPosition(0), 0) << after;
        EXPECT_FALSE(table->currentIndex().isValid()) << after;
        EXPECT_TRUE(table->selectionModel()->selectedIndexes().isEmpty()) << after;
        EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("cpm")) << after;
        EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("SEG 1")) << after;
    };
    for (int row = 0; row < table->rowCount(); ++row)
        for (int col = 0; col < table->columnCount(); ++col) {
            const QRect shown = table->visualRect(table->model()->index(row, col)) & cells->rect();
            if (shown.isEmpty())
                continue;
            const std::string at = "cell " + std::to_string(row) + "," + std::to_string(col);
            QTest::mouseClick(cells, Qt::LeftButton, Qt::NoModifier, shown.center());
            still("a click on " + at);
            QTest::mouseDClick(cells, Qt::LeftButton, Qt::NoModifier, shown.center());
            QTest::mouseClick(cells, Qt::RightButton, Qt::NoModifier, shown.center());
            still("a double and a right click on " + at);
        }
    // A view scrolls a partly shown cell that was clicked into sight once the
    // time for a double click has passed.
    QTest::mouseClick(cells, Qt::LeftButton, Qt::NoModifier,
                      QPoint(cells->width() - 3, table->rowViewportPosition(1) + 5));
    EXPECT_FALSE(QTest::qWaitFor([&] { return table->horizontalScrollBar()->value() != 0; },
                                 QApplication::doubleClickInterval() + 500));
    still("a moment after a click on the cut cell");
    // A drag from the first cell to beyond the right edge.
    QTest::mousePress(cells, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseMove(cells, QPoint(cells->width() + 40, 5));
    QTest::mouseRelease(cells, Qt::LeftButton, Qt::NoModifier, QPoint(cells->width() + 40, 5));
    still("a drag");
    for (const QPoint delta : {QPoint(-120, 0), QPoint(0, -120), QPoint(120, 120)}) {
        const QPointF at(cells->width() - 10, 10);
        QWheelEvent wheel(at, cells->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(cells, &wheel);
    }
    still("the wheel");
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_End, Qt::Key_Tab, Qt::Key_PageDown})
        QTest::keyClick(table, key);
    still("keys");
    plottest::screenshot(page.get(), QStringLiteral("measurement_table_clicked.png"));
}

} // namespace
