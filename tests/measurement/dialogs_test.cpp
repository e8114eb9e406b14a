// Core and borehole dialogs: every refusal, the accepted values and what is
// remembered for the next time.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <map>

#include "measurement/boreholedialog.h"
#include "measurement/coredialog.h"
#include "tests/common/modal_helper.h"

namespace {

using Fields = std::map<QString, QString>;

// Fills the named fields of the active dialog and presses its button.
vvtest::ModalDriver::Answer fillAnd(Fields fields, const char* button = "btnOk")
{
    // The lambda runs later, when the dialog is open, so it holds its own copy of the fields. The
    // button name is copied only as a pointer and must outlive the call, as a string literal does.
    return [fields, button](QWidget* modal) {
        for (const auto& [name, text] : fields) {
            auto* edit = modal->findChild<QLineEdit*>(name);
            // On a missing field this leaves the lambda, so the button is not pressed.
            ASSERT_NE(edit, nullptr) << name.toStdString();
            edit->setText(text);
        }
        // The click waits until control is back in the event loop. Clicked directly, a refused
        // dialog would open its message box inside this handler, before the handler had returned.
        QTimer::singleShot(0, modal->findChild<QPushButton*>(QString::fromLatin1(button)), &QPushButton::click);
    };
}

// Reads what the field shows. The field must exist, as the pointer is not checked.
QString fieldText(QWidget* dialog, const char* name)
{
    return dialog->findChild<QLineEdit*>(QString::fromLatin1(name))->text();
}

class DialogTest : public ::testing::Test {
protected:
    // Clears everything stored under the application's current settings name, before and after
    // each test, so values remembered by one test do not fill the fields in the next.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};

// Holds the fields that differ from a valid set and the message expected for them. Both dialogs'
// refusal tables use it.
struct CoreCase {
    Fields fields;
    const char* message;
};

// Several cases sit just past a border: 19.5 + 0.6 = 20.1 ends beyond 20, and 20.01 already starts
// beyond it. The first case has both increment and length too large and expects the increment
// message, so the order of the dialog's checks matters.
TEST_F(DialogTest, CoreDialogRefusesImpossibleValues)
{
    // Borehole from 10 m to 20 m.
    const std::vector<CoreCase> cases = {
        {{{"editIncrement", "1.51"}, {"editLength", "1.6"}}, "Invalid increment value!"},
        {{{"editIncrement", "0"}}, "Invalid increment value!"},
        {{{"editIncrement", ""}}, "Invalid increment value!"},
        {{{"editIncrement", "-0.05"}}, "Invalid increment value!"},
        {{{"editLength", "1.51"}}, "Invalid length value!"},
        {{{"editLength", "-0.1"}}, "Invalid length value!"},
        {{{"editLength", "abc"}}, "Invalid length value!"},
        {{{"editDepthFrom", "9.99"}}, "Core depth outside borehole borders!"},
        {{{"editDepthFrom", ""}}, "Core depth outside borehole borders!"},
        {{{"editDepthFrom", "19.5"}, {"editLength", "0.6"}}, "Core depth outside borehole borders!"},
        {{{"editDepthFrom", "20.01"}, {"editLength", "0.1"}}, "Core depth outside borehole borders!"},
        {{{"editMeasTime", "9"}}, "Invalid measurement time!"},
        {{{"editMeasTime", "3601"}}, "Invalid measurement time!"},
        {{{"editMeasTime", ""}}, "Invalid measurement time!"},
    };
    for (const CoreCase& c : cases) {
        // These values are valid for a borehole from 10 to 20, since 10 + 1 = 11, so a refusal
        // comes from the fields the case replaces.
        Fields fields = {{"editDepthFrom", "10"}, {"editLength", "1"}, {"editIncrement", "0.05"}, {"editMeasTime", "30"}};
        for (const auto& [k, v] : c.fields)
            fields[k] = v;
        CoreDialog dialog(nullptr);
        vvtest::ModalDriver driver;
        // The answers are queued before execute(), which does not return until the dialog is
        // closed. A refusal leaves the dialog open, so after the message box a third answer has to
        // cancel it.
        driver.then(fillAnd(fields)).thenMessageBox(QMessageBox::Ok).then(fillAnd({}, "btnCancel"));
        EXPECT_FALSE(dialog.execute(10, 20, -1.0));
        // Stops the test here when there is no message, because the next lines read element 0.
        ASSERT_EQ(driver.messages().size(), 1) << c.message;
        EXPECT_EQ(driver.messages()[0], QString::fromUtf8(c.message));
        EXPECT_EQ(driver.titles()[0], QStringLiteral("Error"));
        EXPECT_TRUE(driver.unexpected().isEmpty());
    }
    // Nothing refused was remembered.
    CoreDialog fresh(nullptr);
    // The cases typed a start depth of 10 or other values, never "0", so the 0 here shows that the
    // default was not replaced.
    EXPECT_EQ(fieldText(&fresh, "editDepthFrom"), QStringLiteral("0"));
    EXPECT_EQ(fieldText(&fresh, "editLength"), QStringLiteral("1"));
    EXPECT_EQ(fieldText(&fresh, "editIncrement"), QStringLiteral("0.05"));
    EXPECT_EQ(fieldText(&fresh, "editMeasTime"), QStringLiteral("30"));
}

// Each block makes a new dialog, so whatever carries over from one to the next has gone through
// QSettings. The blocks therefore depend on their order.
TEST_F(DialogTest, CoreDialogAcceptsBordersAndCommaAndRemembers)
{
    {
        CoreDialog dialog(nullptr);
        vvtest::ModalDriver driver;
        // Ends exactly at the borehole's end; decimal comma; largest increment.
        driver.then(fillAnd({{"editDepthFrom", "18,5"}, {"editLength", "1.5"}, {"editIncrement", "1,5"},
                             {"editMeasTime", "3600"}}));
        // 18.5 + 1.5 is exactly 20, and all three numbers are exact in binary, so rounding cannot
        // push the core past the border.
        ASSERT_TRUE(dialog.execute(10, 20, -1.0));
        EXPECT_DOUBLE_EQ(dialog.getDepthFrom(), 18.5);
        EXPECT_DOUBLE_EQ(dialog.getLength(), 1.5);
        EXPECT_DOUBLE_EQ(dialog.getIncrement(), 1.5);
        EXPECT_EQ(dialog.getMeasTime(), 3600);
    }
    {
        CoreDialog dialog(nullptr);
        // The depth was typed as "18,5" and comes back with a decimal point.
        EXPECT_EQ(fieldText(&dialog, "editDepthFrom"), QStringLiteral("18.5"));
        EXPECT_EQ(fieldText(&dialog, "editLength"), QStringLiteral("1.5"));
        EXPECT_EQ(fieldText(&dialog, "editMeasTime"), QStringLiteral("3600"));
        vvtest::ModalDriver driver;
        // Starts exactly at the borehole's start; then Cancel keeps the stored values.
        driver.then(fillAnd({{"editDepthFrom", "10"}, {"editLength", "0.3"}}, "btnCancel"));
        // The typed values are valid, so the false result comes from Cancel alone.
        EXPECT_FALSE(dialog.execute(10, 20, -1.0));
    }
    {
        // A single point, at the borehole's very end.
        CoreDialog dialog(nullptr);
        vvtest::ModalDriver driver;
        driver.then(fillAnd({{"editDepthFrom", "20"}, {"editLength", "0"}}));
        // 20 + 0 still lies within the borehole. The increment was not typed here and is the
        // remembered 1.5, so an increment larger than the length is accepted.
        EXPECT_TRUE(dialog.execute(10, 20, -1.0));
        EXPECT_TRUE(driver.messages().isEmpty());
        EXPECT_EQ(dialog.getLength(), 0.0);
    }
    {
        CoreDialog dialog(nullptr);
        EXPECT_EQ(fieldText(&dialog, "editDepthFrom"), QStringLiteral("20"));
        vvtest::ModalDriver driver;
        driver.then(fillAnd({{"editDepthFrom", "10"}, {"editLength", "0.3"}}));
        EXPECT_TRUE(dialog.execute(10, 20, -1.0));
        EXPECT_TRUE(driver.messages().isEmpty());
    }
    QSettings settings;
    // Depth and length are those of the last accepted dialog. Increment and time were typed only
    // in the first one, so they also show that remembered values are stored again unchanged.
    EXPECT_DOUBLE_EQ(settings.value("CoreDialog/DepthFrom").toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(settings.value("CoreDialog/Length").toDouble(), 0.3);
    EXPECT_DOUBLE_EQ(settings.value("CoreDialog/Increment").toDouble(), 1.5);
    EXPECT_EQ(settings.value("CoreDialog/MeasTime").toInt(), 3600);
}

// Shared by the table of refusals and the line break test, so both follow one wording.
constexpr char kControlRefused[] = "Borehole ID cannot hold line breaks or other control characters!";

TEST_F(DialogTest, BoreholeDialogRefusals)
{
    {
        BoreholeDialog dialog(nullptr);
        EXPECT_EQ(fieldText(&dialog, "editName"), QString());
        EXPECT_EQ(fieldText(&dialog, "editDepthFrom"), QStringLiteral("0"));
        EXPECT_EQ(fieldText(&dialog, "editDepthTo"), QString());
    }
    // The empty name comes with a depth of -5, and the name's message is the one expected. The
    // literal "\x7f" is split from "1" because a hex escape takes in every hex digit that follows.
    // The depths 100 and 100.99 are 0.99 apart and refused, while 100 and 101, exactly 1 apart,
    // are accepted in the next test.
    const std::vector<CoreCase> cases = {
        {{{"editName", ""}, {"editDepthFrom", "-5"}}, "Borehole ID cannot be empty!"},
        {{{"editName", "BH-1\nBH-2"}}, kControlRefused},
        {{{"editName", "BH-1\r"}}, kControlRefused},
        {{{"editName", "BH\t1"}}, kControlRefused},
        {{{"editName", "BH\x1b[2J1"}}, kControlRefused},
        {{{"editName", "BH\x7f" "1"}}, kControlRefused},
        {{{"editName", "BH\u2028" "1"}}, kControlRefused},
        {{{"editDepthFrom", ""}}, "From depth has invalid value!"},
        {{{"editDepthFrom", "x"}}, "From depth has invalid value!"},
        {{{"editDepthTo", ""}}, "To depth has invalid value!"},
        {{{"editDepthFrom", "100"}, {"editDepthTo", "100.99"}}, "Nonsensual depth values!"},
        {{{"editDepthFrom", "100"}, {"editDepthTo", "50"}}, "Nonsensual depth values!"},
    };
    for (const CoreCase& c : cases) {
        // A valid set, so each refusal is caused by what the case puts in its place.
        Fields fields = {{"editName", "BH-1"}, {"editDepthFrom", "0"}, {"editDepthTo", "10"}};
        for (const auto& [k, v] : c.fields)
            fields[k] = v;
        BoreholeDialog dialog(nullptr);
        vvtest::ModalDriver driver;
        // The refused dialog stays open behind its message box and has to be cancelled for
        // execute() to return.
        driver.then(fillAnd(fields)).thenMessageBox(QMessageBox::Ok).then(fillAnd({}, "btnCancel"));
        EXPECT_FALSE(dialog.execute());
        ASSERT_EQ(driver.messages().size(), 1) << c.message;
        EXPECT_EQ(driver.messages()[0], QString::fromUtf8(c.message));
        EXPECT_EQ(driver.titles()[0], QStringLiteral("Error"));
    }
}

TEST_F(DialogTest, BoreholeDialogAcceptsAndRemembers)
{
    {
        BoreholeDialog dialog(nullptr);
        vvtest::ModalDriver driver;
        driver.then(fillAnd({{"editName", "  "}, {"editDepthFrom", "100"}, {"editDepthTo", "101"}}));
        EXPECT_TRUE(dialog.execute());   // blanks are a name
    }
    {
        BoreholeDialog dialog(nullptr);
        // Both blanks come back, so the name is neither trimmed nor treated as empty on its way
        // through the settings.
        EXPECT_EQ(fieldText(&dialog, "editName"), QStringLiteral("  "));
        EXPECT_EQ(fieldText(&dialog, "editDepthFrom"), QStringLiteral("100"));
        EXPECT_EQ(fieldText(&dialog, "editDepthTo"), QStringLiteral("101"));
        vvtest::ModalDriver driver;
        driver.then(fillAnd({{"editName", "K-7/a"}, {"editDepthFrom", "12,5"}, {"editDepthTo", "40,25"}}));
        ASSERT_TRUE(dialog.execute());
        // The getters give the values of this run, not the remembered ones the dialog opened with,
        // and the decimal commas are read as 12.5 and 40.25.
        EXPECT_EQ(dialog.getName(), QStringLiteral("K-7/a"));
        EXPECT_DOUBLE_EQ(dialog.getDepthFrom(), 12.5);
        EXPECT_DOUBLE_EQ(dialog.getDepthTo(), 40.25);
    }
    QSettings settings;
    EXPECT_EQ(settings.value("BoreholeDialog/Name").toString(), QStringLiteral("K-7/a"));
    EXPECT_DOUBLE_EQ(settings.value("BoreholeDialog/DepthTo").toDouble(), 40.25);
}

// A name pasted from two lines, or remembered with a line break, is refused
// as it stands in the field: nothing is accepted or remembered.
TEST_F(DialogTest, BoreholeNameWithALineBreakIsRefused)
{
    const QString twoLines = QStringLiteral("BH-1\nBH-2");
    QGuiApplication::clipboard()->setText(twoLines);
    // The pasted round has to come first: it expects no stored name at the end, and the settings
    // are cleared only between tests, not between rounds.
    for (const bool remembered : {false, true}) {
        SCOPED_TRACE(remembered ? "remembered" : "pasted");
        // Stored before the dialog is made, because the dialog fills its fields when it is
        // constructed.
        if (remembered)
            QSettings().setValue("BoreholeDialog/Name", twoLines);
        BoreholeDialog dialog(nullptr);
        vvtest::ModalDriver driver;
        // Capturing by reference works because the answer runs inside execute(), while these
        // locals still exist. The inner fillAnd() is called on the spot; it fills in valid depths
        // and queues the click on OK, so only the name can be refused.
        driver
            .then([&](QWidget* modal) {
                auto* name = modal->findChild<QLineEdit*>("editName");
                if (!remembered)
                    name->paste();
                EXPECT_EQ(name->text(), twoLines);
                fillAnd({{"editDepthFrom", "0"}, {"editDepthTo", "10"}})(modal);
            })
            .thenMessageBox(QMessageBox::Ok)
            .then(fillAnd({}, "btnCancel"));
        EXPECT_FALSE(dialog.execute());
        EXPECT_EQ(driver.messages(), QStringList {QString::fromLatin1(kControlRefused)});
        // After the refusal the store is as it was before: still the two lines in one round, still
        // empty in the other.
        EXPECT_EQ(QSettings().value("BoreholeDialog/Name").toString(), remembered ? twoLines : QString());
    }
}

TEST_F(DialogTest, BoreholeNameLimitedToItsStoredBytes)
{
    // 64 bytes of UTF-8 fit the stored name: 32 Czech letters of two bytes
    // each, or 64 ASCII letters.
    BoreholeDialog dialog(nullptr);
    auto* name = dialog.findChild<QLineEdit*>("editName");
    name->clear();
    // 54 letters of two bytes would take 108 bytes. The first 32 fill all 64, and the other 22
    // inserts must leave the text as it is.
    for (int i = 0; i < 54; ++i)
        name->insert(QString::fromUtf8("ž"));
    EXPECT_EQ(name->text(), QString(32, QChar(0x17e)));
    // The field is already full, so even a one-byte letter is not taken and the size stays at 64.
    name->insert(QStringLiteral("a"));
    EXPECT_EQ(name->text().toUtf8().size(), 64);   // no room for half a letter
    name->clear();
    // A single insert that is too long is shortened, not refused as a whole: 64 of the 70 letters
    // stay.
    name->insert(QString(70, 'x'));                 // pasted at once: cut at 64 bytes
    EXPECT_EQ(name->text(), QString(64, 'x'));

    // A remembered name from before the limit comes back cut to what fits.
    QSettings().setValue("BoreholeDialog/Name", QString(40, QChar(0x17e)));
    BoreholeDialog remembered(nullptr);
    EXPECT_EQ(fieldText(&remembered, "editName"), QString(32, QChar(0x17e)));
}

} // namespace
