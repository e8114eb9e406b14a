// Colour themes: what each theme index applies, and how they stack.

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

#include "app/stylesheets.h"
#include "tests/app/app_test_util.h"

using namespace apptest;

namespace {

class ThemesTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        originalStyle = styleClass();
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
    }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(originalStyle == "QFusionStyle" ? "Fusion" : "Windows"));
        QApplication::setPalette(QPalette());
        ShellTest::TearDown();
    }
    // Class of the widget style under any application style sheet.
    static QString styleClass()
    {
        const QString sheet = qApp->styleSheet();
        qApp->setStyleSheet(QString());
        const QString name = QString::fromLatin1(QApplication::style()->metaObject()->className());
        qApp->setStyleSheet(sheet);
        return name;
    }
    static QString darkSheet()
    {
        QFile f(":/stylesheets/stylesheet_dark.qss");
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromLatin1(f.readAll());
    }
    QString originalStyle;
};

TEST_F(ThemesTest, NoStoredThemeAppliesTheDarkStyleSheet)
{
    Stylesheets().setStylesheets(-1);
    EXPECT_EQ(qApp->styleSheet(), darkSheet());
    EXPECT_TRUE(qApp->styleSheet().contains("#ffa02f"));
    EXPECT_EQ(styleClass(), originalStyle);
}

TEST_F(ThemesTest, UnknownStoredThemeChangesNothing)
{
    QSettings().setValue("Colors/ColorTheme", 7u);
    const QPalette before = QApplication::palette();
    Stylesheets().setStylesheets(-1);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(QApplication::palette(), before);
    EXPECT_EQ(styleClass(), originalStyle);
}

TEST_F(ThemesTest, ThemesStackAsSpecifiedOrder)
{
    Stylesheets s;
    s.setStylesheets(0);
    s.setStylesheets(1);
    EXPECT_EQ(qApp->styleSheet(), QString::fromLatin1(Stylesheets::toolTipStyleSheet()));
    EXPECT_EQ(styleClass(), "QFusionStyle");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(120, 120, 120));
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Base), QColor(125, 125, 125));

    s.setStylesheets(2);  // no "Light" style: Fusion stays, light palette
    EXPECT_EQ(styleClass(), "QFusionStyle");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(250, 250, 250));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(142, 190, 218));
    EXPECT_EQ(QApplication::palette().color(QPalette::BrightText), QColor(Qt::gray));

    s.setStylesheets(1);
    s.setStylesheets(0);  // dark sheet on top of the dark palette and Fusion
    EXPECT_EQ(qApp->styleSheet(), darkSheet());
    EXPECT_EQ(styleClass(), "QFusionStyle");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(120, 120, 120));
}

TEST_F(ThemesTest, BundleCarriesIconsSheetImagesAndAssayMethod)
{
    Stylesheets s;  // registers the bundle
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
    for (const char* entry : {":/assay_method/method.txt", ":/assay_method/k.spc", ":/assay_method/u.spc",
                              ":/assay_method/th.spc", ":/assay_method/loc_bg.spc", ":/assay_method/cal_bg.spc"})
        EXPECT_TRUE(QFile::exists(entry)) << entry;
}

} // namespace
