// Colour themes: what each theme index applies, and how they stack.

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

#include "app/aboutdialog.h"
#include "app/contrast.h"
#include "app/statusbarwidget.h"
#include "app/connectdialog.h"
#include "app/preferencesdialog.h"
#include "app/progressdialog.h"
#include "app/stepperprogress.h"
#include "app/stylesheets.h"
#include "protocols/zxx_seeker.h"
#include "ui_connectdialog.h"
#include "tests/app/app_test_util.h"

using namespace apptest;

namespace {

// Applies colour themes by index through Stylesheets and reads back what a theme can change on the
// application: the style sheet, the widget style and the palette. These three are process-wide, so
// the fixture resets them around each test and remembers the style class found at the start. The
// first tests compare them directly, alone and after a chain of themes. Later tests render windows
// and widgets to images after a theme is applied and measure ground colour or text contrast on the
// pixels. The last test needs no theme and checks the contrast helpers on plain colours.
class ThemesTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Kept as a class name and not as a pointer, because QApplication owns its style and
        // deletes it when another one is set.
        originalStyle = styleClass();
        // An empty sheet and a default palette give each test the same start, so that an unknown
        // theme can be recognised by a sheet that is still empty.
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
    }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        // The factory key is picked from the remembered class name: QFusionStyle gives Fusion, any
        // other name gives Windows. The application takes ownership of the new style object, so
        // nothing is deleted here.
        QApplication::setStyle(QStyleFactory::create(originalStyle == "QFusionStyle" ? "Fusion" : "Windows"));
        QApplication::setPalette(QPalette());
        ShellTest::TearDown();
    }
    // Class of the widget style under any application style sheet.
    static QString styleClass()
    {
        const QString sheet = qApp->styleSheet();
        // While a sheet is set, the application style is a wrapper that draws the sheet, and its
        // class name would hide the real style. Lifting the sheet for a moment brings the real one
        // back.
        qApp->setStyleSheet(QString());
        const QString name = QString::fromLatin1(QApplication::style()->metaObject()->className());
        // Puts the sheet back so that a test can call this between two checks of
        // qApp->styleSheet() without disturbing them.
        qApp->setStyleSheet(sheet);
        return name;
    }
    // Reads the expected sheet from the resource bundle rather than from a copy in the test, so an
    // edit of the sheet needs no change here. The callers have created a Stylesheets object
    // before, which registers the bundle.
    static QString darkSheet()
    {
        QFile f(":/stylesheets/stylesheet_dark.qss");
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromLatin1(f.readAll());
    }
    // Set once in SetUp; tests compare against it to show that a theme left the widget style
    // alone, and TearDown derives the style to restore from it.
    QString originalStyle;
};

TEST_F(ThemesTest, NoStoredThemeAppliesTheDarkStyleSheet)
{
    // Index -1 makes the call go by the setting Colors/ColorTheme. With no such setting the result
    // is the same sheet that index 0 applies.
    Stylesheets().setStylesheets(-1);
    EXPECT_EQ(qApp->styleSheet(), darkSheet());
    EXPECT_TRUE(qApp->styleSheet().contains("#ffa02f"));
    EXPECT_EQ(styleClass(), originalStyle);
}

TEST_F(ThemesTest, UnknownStoredThemeChangesNothing)
{
    // The themes tested here have the indices 0 to 2, so 7 stands for a stored value that matches
    // none of them.
    QSettings().setValue("Colors/ColorTheme", 7u);
    const QPalette before = QApplication::palette();
    Stylesheets().setStylesheets(-1);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(QApplication::palette(), before);
    EXPECT_EQ(styleClass(), originalStyle);
}

// Walks one object through the indices 0, 1, 2, 1, 0. Themes 1 and 2 set a palette, while 0 brings
// only its sheet, so what is seen after 0 depends on the theme that came before it.
TEST_F(ThemesTest, EachThemeReplacesTheSheetStyleAndPaletteOfTheOneBefore)
{
    Stylesheets s;
    s.setStylesheets(0);
    s.setStylesheets(1);
    // Equality, not a search for a part, shows that the dark sheet was replaced: had the tooltip
    // sheet been appended, the text would still begin with the dark one.
    EXPECT_EQ(qApp->styleSheet(), QString::fromLatin1(Stylesheets::toolTipStyleSheet()));
    EXPECT_EQ(styleClass(), "QFusionStyle");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(110, 110, 110));
    // A palette keeps separate colours per state group, so setting Window for the active state
    // would say nothing about disabled fields.
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Base), QColor(110, 110, 110));

    s.setStylesheets(2);  // no "Light" style: Fusion stays, light palette
    EXPECT_EQ(styleClass(), "QFusionStyle");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(250, 250, 250));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(142, 190, 218));
    EXPECT_EQ(QApplication::palette().color(QPalette::BrightText), QColor(Qt::gray));

    // Theme 1 comes again to bring the palette from 250 back to 110. Only then can the last check
    // tell that theme 0 keeps the palette it finds.
    s.setStylesheets(1);
    s.setStylesheets(0);  // dark sheet on top of the dark palette and Fusion
    EXPECT_EQ(qApp->styleSheet(), darkSheet());
    EXPECT_EQ(styleClass(), "QFusionStyle");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(110, 110, 110));
}

TEST_F(ThemesTest, BundleCarriesIconsSheetImagesAndAssayMethod)
{
    Stylesheets s;  // registers the bundle
    // QIcon loads its file on demand, so constructing one proves little; asking for a pixmap
    // forces the image to be read and decoded. The last entry has no slash after the colon and has
    // to load just like the spelling with one.
    for (const char* entry :
         {":/icons/app.xpm", ":/icons/connect.png", ":/icons/disconn.png", ":/icons/clear.png", ":/icons/quit.png",
          ":/icons/info.png", ":/icons/download.png", ":/icons/settings_toolbar.png", ":/icons/options.png",
          ":/icons/db_local.png", ":/icons/db_remote.png", ":/icons/params_toolbar.png", ":/icons/measure.png",
          ":/icons/calendar.png", ":/icons/peaksrch.png", ":/icons/calibrate.png", ":/icons/devdisconn.png",
          ":/icons/dbdisconn.png", ":/icons/user.png", ":/icons/clock.png", ":/icons/autoscale.png",
          ":/icons/scaleup.png", ":/icons/scaledown.png", ":/icons/zoomext.png", ":/icons/zoomfull.png",
          ":/icons/log.png", ":/icons/lin.png", ":/icons/kev.png", ":/icons/channel.png", ":/icons/export.png",
          ":/icons/config.png", ":/icons/login.png", ":/down_arrow.png", ":/icons/handle.png",
          ":/icons/checkbox.png", ":icons/lin.png"}) {
        EXPECT_FALSE(QIcon(entry).pixmap(16, 16).isNull()) << entry;
    }
    // These entries are checked for presence only; their content is not read here.
    for (const char* entry : {":/assay_method/method.txt", ":/assay_method/k.spc", ":/assay_method/u.spc",
                              ":/assay_method/th.spc", ":/assay_method/loc_bg.spc", ":/assay_method/cal_bg.spc"})
        EXPECT_TRUE(QFile::exists(entry)) << entry;
}

// Grabs the shell's windows in every theme (saved under VV_SCREENSHOT_DIR
// when set, for a look by eye) and checks the ground colour of each theme.
TEST_F(ThemesTest, ShellWindowsTakeEachThemesGround)
{
    const QString dir = qEnvironmentVariable("VV_SCREENSHOT_DIR");
    // Indexed by theme, so its order and size must follow the loop below. The first colour has to
    // come from the style sheet, since theme 0 sets no palette; the other two are the Window
    // colours of the palettes.
    const QColor grounds[3] = {QColor("#323232"), QColor(110, 110, 110), QColor(250, 250, 250)};
    for (int theme = 0; theme < 3; ++theme) {
        SCOPED_TRACE(theme);
        Stylesheets().setStylesheets(theme);
        auto seeker = std::make_shared<ZXXSeeker>();
        ConnectDialog connect(seeker);
        // The Net page is brought to the front and given one row by hand, so the picture shows a
        // filled list although no discovery has run.
        connect.form()->tabWidget->setCurrentIndex(ConnectDialog::NetPage);
        connect.updateNetTab({"127.0.0.1"});
        PreferencesDialog preferences;
        // findChild goes by object name and returns null when no child carries it, so this name
        // must stay equal to the one set in the dialog.
        preferences.findChild<QListWidget*>("contentsWidget")->setCurrentRow(0);
        preferences.show();
        AboutDialog about;
        ProgressDialog progress("Creating database...", QString(), 0, 1);
        progress.setValue(1);
        const std::pair<QWidget*, const char*> windows[] = {
            {&connect, "connect"}, {&preferences, "preferences"}, {&about, "about"}, {&progress, "progress"}};
        for (const auto& [window, name] : windows) {
            // Showing the connection dialog would start network discovery (port 4455).
            if (window != &connect)
                window->show();
            QCoreApplication::processEvents();
            // grab() renders the widget itself and not the screen, so it also yields a picture of
            // the connection dialog, which is never shown.
            const QImage shot = window->grab().toImage();
            // Fatal on purpose: reading a pixel of a null image below would make no sense.
            ASSERT_FALSE(shot.isNull());
            // An unset variable gives an empty string and nothing is written. Otherwise the
            // connection dialog in theme 0 becomes connect-0.png in that folder.
            if (!dir.isEmpty())
                shot.save(QStringLiteral("%1/%2-%3.png").arg(dir, QString::fromLatin1(name)).arg(theme));
            // A corner pixel shows the window's ground.
            EXPECT_EQ(QColor(shot.pixel(2, shot.height() - 3)).name(), grounds[theme].name()) << name;
            window->hide();
        }
    }
}

// Every state text of the status strip, and the item a combo box's list
// selects, read at 4.5:1 or better in every theme; a disabled button reads
// clearly dimmer than an enabled one.
TEST_F(ThemesTest, StripStatesComboSelectionAndDisabledButtonsReadInEveryTheme)
{
    const QString dir = qEnvironmentVariable("VV_SCREENSHOT_DIR");
    const char* styles[] = {"color:red", "color:black", "color:green", "color:orange"};
    for (int theme = 0; theme < 3; ++theme) {
        SCOPED_TRACE(theme);
        // The index is stored as well as applied, so code that reads the setting and code that
        // reads the application agree on the theme.
        QSettings().setValue("Colors/ColorTheme", theme);
        Stylesheets().setStylesheets(theme);
        StatusBarWidget strip;
        strip.resize(1190, 30);
        strip.show();
        strip.setDb("/data/vosmikview.fdb");
        strip.setUser("Administrator");
        for (const char* style : styles) {
            strip.setDeviceStylesheet(style);
            strip.setDbStylesheet(style);
            QCoreApplication::processEvents();
            // The getter must return the text as it was set, whatever colour the strip paints.
            // Plain black on a #323232 ground would reach only about 1.6:1, so theme 0 cannot pass
            // the next check by drawing that colour on that ground.
            EXPECT_EQ(strip.deviceStylesheet(), style);
            auto* label = strip.findChild<QLabel*>("label_device");
            EXPECT_GE(contrast::textContrast(label->grab().toImage()), contrast::kReadable) << style;
            // mid(6) cuts off "color:", so "color:red" in theme 0 is saved as strip-0-red.png.
            if (!dir.isEmpty())
                strip.grab().save(QStringLiteral("%1/strip-%2-%3.png").arg(dir).arg(theme).arg(QString(style).mid(6)));
        }

        // Adding the buttons to the layout makes box their parent, so the objects made with new
        // are deleted when box goes out of scope at the end of the pass.
        QWidget box;
        auto* layout = new QHBoxLayout(&box);
        auto* enabled = new QPushButton("Measure core");
        auto* disabled = new QPushButton("Measure core");
        disabled->setEnabled(false);
        layout->addWidget(enabled);
        layout->addWidget(disabled);
        box.show();
        QCoreApplication::processEvents();
        const double on = contrast::textContrast(enabled->grab().toImage());
        const double off = contrast::textContrast(disabled->grab().toImage());
        EXPECT_GE(on, contrast::kReadable);
        // A factor and not a fixed limit, so it holds for any ground. If the enabled button reads
        // at 4.5, the disabled one must stay below 3.0.
        EXPECT_GT(on, 1.5 * off) << "a disabled button looks enabled: " << on << " vs " << off;

        QComboBox combo;
        combo.addItems({"Dark and orange scheme", "Dark and blue scheme", "Light scheme"});
        // Row 1 is made current before the popup opens, because the popup marks the current row;
        // the rectangle measured below is that of the same row.
        combo.setCurrentIndex(1);
        combo.show();
        combo.showPopup();
        QAbstractItemView* view = combo.view();
        QCoreApplication::processEvents();
        // The viewport is grabbed, not the whole view, because visualRect() answers in viewport
        // coordinates.
        const QImage shot = view->viewport()->grab().toImage();
        // Clipped to the picture, since QImage::copy() fills whatever lies outside with blank
        // pixels, which would distort the measured contrast.
        const QRect item = view->visualRect(combo.model()->index(1, 0)).intersected(shot.rect());
        EXPECT_GE(contrast::textContrast(shot.copy(item)), contrast::kReadable) << "selected combo item";
        if (!dir.isEmpty())
            shot.save(QStringLiteral("%1/combo-%2.png").arg(dir).arg(theme));
        combo.hidePopup();
    }
}

// Coloured texts keep their hue on each theme's ground: where making them
// readable would leave them near white or black, a deeper shade of the
// ground takes its place; where it would not, the ground stays.
// The conveyor dialog's sensor states ("Covered" on yellow, "Vacant" on
// green) read at 4.5:1 or better in every theme.
TEST_F(ThemesTest, ConveyorSensorStatesReadInEveryTheme)
{
    const QString dir = qEnvironmentVariable("VV_SCREENSHOT_DIR");
    for (int theme = 0; theme < 3; ++theme) {
        SCOPED_TRACE(theme);
        // The theme is applied before the box is built, so colours chosen during construction
        // already see the new ground.
        Stylesheets().setStylesheets(theme);
        StepperProgress box;
        // One sensor is true and the other false, so a single box shows both texts at once.
        box.sensorLeftChanged(true);
        box.sensorTopChanged(false);
        box.show();
        QCoreApplication::processEvents();
        for (const char* name : {"labelSensorLeft", "labelSensorTop"}) {
            auto* label = box.findChild<QLabel*>(QString::fromLatin1(name));
            EXPECT_GE(contrast::textContrast(label->grab().toImage()), contrast::kReadable)
                << name << " \"" << label->text().toStdString() << "\"";
        }
        if (!dir.isEmpty())
            box.grab().save(QStringLiteral("%1/conveyor-%2.png").arg(dir).arg(theme));
    }
}

// For each case the helper first chooses a ground for the whole set of texts, then each text is
// adjusted to that ground. The checks tie the two steps together: the result is readable, still
// coloured, and of the same hue.
TEST(ContrastTest, GroundKeepsTheHuesOfColouredTexts)
{
    const QList<QColor> curves = {Qt::red, Qt::green, Qt::blue, Qt::magenta};
    const struct {
        const char* what;
        QColor ground;
        QList<QColor> texts;
        // Tells whether the chosen ground must differ from the given one. By the usual luminance
        // formula white on grey 110 reaches about 5.1:1, so white alone keeps that ground, while
        // pure blue reaches about 1.7:1 and would have to be bleached almost to white.
        bool deeper;
    } cases[] = {
        {"mid grey", QColor(110, 110, 110), curves, true},
        {"light", QColor(250, 250, 250), curves, false},
        {"white text on mid grey", QColor(110, 110, 110), {Qt::white}, false},
        {"near black", QColor(20, 20, 20), curves, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QColor shade = contrast::groundKeepingHues(c.texts, c.ground);
        EXPECT_EQ(shade != c.ground, c.deeper) << shade.name().toStdString();
        // The ratio of a colour to itself is 1, so a limit of 1.0 means an unchanged ground, while
        // 3.0 leaves room for a deeper shade.
        EXPECT_LE(contrast::ratio(shade, c.ground), c.deeper ? 3.0 : 1.0);   // a shade of it, not another ground
        for (const QColor& text : c.texts) {
            const QColor shown = contrast::readableOn(text, shade).toHsv();
            EXPECT_GE(contrast::ratio(shown, shade), contrast::kReadable) << text.name().toStdString();
            // The smaller of the two values is the bound, so a text is not asked for more colour
            // than it had. White has saturation 0, which makes its bound 0.
            EXPECT_GE(shown.hsvSaturationF(), std::min(double(text.toHsv().hsvSaturationF()), contrast::kHueKept))
                << text.name().toStdString() << " shown as " << shown.name().toStdString();
            // Texts without saturation are left out because Qt reports hue -1 for them, so there
            // is no hue to keep.
            if (text.toHsv().hsvSaturationF() > 0) {
                EXPECT_EQ(shown.hsvHue(), text.toHsv().hsvHue()) << text.name().toStdString();
            }
        }
    }
}

} // namespace
