// The record-driven form builder: field checks, their messages, the form
// check and the commit into the caller's variables.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

#include "params/generic_dialog.h"
#include "tests/common/modal_helper.h"

namespace {

// One row of the field check table. The kind picks the add call, flags and text are what the field
// gets, and message decides which half of the checks runs: a filled one expects a single error box
// and untouched variables, an empty one expects the commit.
struct FieldCase {
    const char* what;
    int kind;
    int flags;
    QString text;
    QString message; // empty: accepted
    // Not compared in refused rows, nor in text rows, where the variable must equal the typed text
    // itself.
    double value;    // accepted value (int or real fields)
};

// Gives null when the record's editor is no line edit, as for a choice or a check box. The callers
// use it after createAll(), and the index is not checked.
QLineEdit* lineEdit(TGenericPanel& panel, int index)
{
    return qobject_cast<QLineEdit*>(panel.records()[index].editor);
}

} // namespace

TEST(GenericPanel, FieldChecksAndMessages)
{
    // One character more than the 20 that addString() allows below.
    const QString longText(21, 'a');
    // Some rows fix the order of the checks. With 0x88 an empty number takes the default and is
    // not refused. "a1 b" with 0x12 breaks the rules on spaces and on digits and is told about the
    // space. The long text with a blank at its end is told about the blank and not about its 22
    // characters. The bounds belong to the range: 10 and 20 pass, 9 and 21 do not.
    const std::vector<FieldCase> cases = {
        {"empty int takes default", TDlgRecord::Integer, 0x80, "", "", 17},
        {"empty int with both flags takes default", TDlgRecord::Integer, 0x88, "", "", 17},
        {"empty int refused", TDlgRecord::Integer, 0x08, "", "Field cannot be an empty:Count", 0},
        {"empty int not numeric", TDlgRecord::Integer, 0, "", "Field must be numeric value:Count", 0},
        {"int not numeric", TDlgRecord::Integer, 0, "12a", "Field must be numeric value:Count", 0},
        {"int at minimum", TDlgRecord::Integer, 0, "10", "", 10},
        {"int at maximum", TDlgRecord::Integer, 0, "20", "", 20},
        {"int above maximum", TDlgRecord::Integer, 0, "21", "Wrong field value:Count", 0},
        {"int below minimum", TDlgRecord::Integer, 0, "9", "Wrong field value:Count", 0},
        {"empty real takes default", TDlgRecord::Real, 0x80, "", "", 2.5},
        {"real accepted", TDlgRecord::Real, 0, "1.25", "", 1.25},
        {"real not numeric", TDlgRecord::Real, 0, "x", "Field must be real value:Level", 0},
        {"real above maximum", TDlgRecord::Real, 0, "3.5", "Wrong field value:Level", 0},
        {"empty real refused", TDlgRecord::Real, 0x08, "", "Field cannot be an empty:Level", 0},
        {"underscore refused", TDlgRecord::Text, 0x01, "a_b", "Invalid characters in field:Name", 0},
        {"at sign refused", TDlgRecord::Text, 0x01, "a@b", "Invalid characters in field:Name", 0},
        {"plain characters accepted", TDlgRecord::Text, 0x01, "10.5 % a-b/x", "", 0},
        {"spaces before digits", TDlgRecord::Text, 0x12, "a1 b", "Spaces are not allowed in field:Name", 0},
        {"digits refused", TDlgRecord::Text, 0x02, "a1", "Number are not allowed in field:Name", 0},
        {"empty text refused", TDlgRecord::Text, 0x08, "", "Field cannot be empty:Name", 0},
        {"empty text accepted", TDlgRecord::Text, 0, "", "", 0},
        {"too long", TDlgRecord::Text, 0, longText, "Exceeded maxium field length:Name", 0},
        {"too long with a space", TDlgRecord::Text, 0x10, longText + " ", "Spaces are not allowed in field:Name", 0},
    };

    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        TGenericPanel panel(nullptr, QSize(300, 100));
        // No accepted row yields -1, so a variable the panel failed to write cannot pass for a
        // committed one.
        int intVar = -1;
        float realVar = -1.0f;
        QString textVar = "unchanged";
        if (c.kind == TDlgRecord::Integer)
            panel.addInt("Count", &intVar, 17, "pcs", 10, 20, c.flags);
        else if (c.kind == TDlgRecord::Real)
            panel.addFloat("Level", &realVar, 2.5f, "m", 0.0f, 3.0f, c.flags);
        else
            panel.addString("Name", &textVar, "default", 20, c.flags);
        panel.createAll();
        // Replaces whatever text createAll() put in the editor, so an empty row really tests an
        // empty field.
        lineEdit(panel, 0)->setText(c.text);

        // The error box is modal and would hold getRecords() until answered, so its answer is
        // queued before the call. An accepted row queues none.
        vvtest::ModalDriver driver;
        if (!c.message.isEmpty())
            driver.thenMessageBox(QMessageBox::Ok);
        const bool ok = panel.getRecords();
        EXPECT_EQ(ok, c.message.isEmpty());
        // The whole list is compared: a text that breaks two rules still brings one message.
        EXPECT_EQ(driver.messages(), c.message.isEmpty() ? QStringList() : QStringList{c.message});
        if (!c.message.isEmpty()) {
            EXPECT_EQ(driver.titles(), QStringList{"Error"});
            // A refused field commits nothing. Just one of the three variables is bound to the
            // panel in a row; the other two hold their start values anyway.
            EXPECT_EQ(intVar, -1);
            EXPECT_EQ(realVar, -1.0f);
            EXPECT_EQ(textVar, "unchanged");
        } else if (c.kind == TDlgRecord::Integer) {
            EXPECT_EQ(intVar, int(c.value));
        } else if (c.kind == TDlgRecord::Real) {
            EXPECT_FLOAT_EQ(realVar, float(c.value));
        } else {
            EXPECT_EQ(textVar, c.text);
        }
        EXPECT_TRUE(driver.unexpected().isEmpty());
    }
}

// The form check runs after the field checks and before the commit, so it can refuse values that
// are fine one by one. The same form is then corrected and read again.
TEST(GenericPanel, FormCheckKeepsVariablesAndNullVariablesStillRead)
{
    TGenericPanel panel(nullptr, QSize(300, 200));
    int count = 0;
    int choice = 1;
    int ticked = 0;
    panel.addInt("Count", &count, 0, "", 0, 100);
    panel.addChoiceInt("Mode", {"A", "B", "C"}, &choice, 0);
    panel.addCheckBox("Flag", &ticked, 0, 0, nullptr, "", 1, Qt::red);
    // With no variable to write to, the value can be had from the record alone. The returned
    // number serves as the index into records().
    const int own = panel.addInt("Own", nullptr, 0, "", 0, 100);
    int seenContext = 0;
    // A text returned here refuses the form and becomes the message; an empty one lets it pass.
    // The check has to read lastInt from the record, as `count` is not written yet. The 7 after it
    // comes back as the context.
    panel.setValidateEvent(
        [&seenContext](QList<TDlgRecord>* records, int context) {
            seenContext = context;
            return records->at(0).lastInt > 50 ? QString("Count too high") : QString();
        },
        7);
    panel.createAll();
    // The box opens on the value of `choice`, 1, and not on the 0 given after it.
    EXPECT_EQ(qobject_cast<QComboBox*>(panel.records()[1].editor)->currentIndex(), 1);

    // 60 lies within the field's own range of 0 to 100, so only the form check, which stops at 50,
    // can refuse it.
    lineEdit(panel, 0)->setText("60");
    qobject_cast<QComboBox*>(panel.records()[1].editor)->setCurrentIndex(2);
    panel.updateCheckbox(panel.records()[2], 1);
    lineEdit(panel, own)->setText("33");
    {
        vvtest::ModalDriver driver;
        driver.thenMessageBox();
        EXPECT_FALSE(panel.getRecords());
        EXPECT_EQ(driver.messages(), QStringList{"Count too high"});
        EXPECT_EQ(driver.titles(), QStringList{"Error"});
    }
    EXPECT_EQ(seenContext, 7);
    // The commit is all or nothing: Mode and Flag were changed to good values, yet they stay
    // unwritten because Count was refused.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(ticked, 0);

    // Only Count is corrected. The refused attempt left the other editors as they were, so 2, 1
    // and 33 are read from the earlier input.
    lineEdit(panel, 0)->setText("40");
    EXPECT_TRUE(panel.getRecords());
    EXPECT_EQ(count, 40);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(ticked, 1);
    EXPECT_EQ(panel.records()[own].lastInt, 33);
    EXPECT_EQ(panel.records()[own].ownInt, 33);
}

// Apply on a form that fails its checks must show the message and return to the open dialog, where
// the next attempt can succeed.
TEST(GenericDialog, StaysOpenUntilTheFormPasses)
{
    QString name = "start";
    int secret = 0;
    TGenericDialog dlg(nullptr, "Form", "Apply", "Close", QSize(320, 120));
    // Blanks and an empty text are both refused. "two words" has 9 characters and fits the 10, so
    // the blank is its one fault.
    dlg.panel()->addString("Name", &name, "", 10, 0x08 | 0x10);
    dlg.panel()->addInt("Code", &secret, 0, "", 0, 9999, 0x20);
    int mode = 0;
    int flag = 1;
    dlg.panel()->addChoiceInt("Mode", {"Fast", "Slow"}, &mode, 0);
    dlg.panel()->addCheckBox("Marked", &flag, 0, 0, nullptr, "", 1, Qt::darkGreen);
    dlg.createAll();
    EXPECT_EQ(lineEdit(*dlg.panel(), 0)->text(), "start");
    // The field with 0x20 starts empty although `secret` holds 0, and its input is masked.
    EXPECT_EQ(lineEdit(*dlg.panel(), 1)->text(), "");
    EXPECT_EQ(lineEdit(*dlg.panel(), 1)->echoMode(), QLineEdit::Password);
    // Changes the editor and not the variable. There are four records, so index 5 names none and
    // must be passed over.
    dlg.updateValue(0, "two words");
    dlg.updateValue(5, "ignored");
    EXPECT_EQ(name, "start");

    auto clickFirst = [](QWidget* w) {
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b->text() == "Apply")
                b->click();
        }
    };
    // The steps run in this order while execute() blocks: Apply with the bad name, the answer to
    // the message box, then Apply again on the same dialog. The code 1234 typed in the first step
    // must survive the refusal, as the last step does not enter it again.
    vvtest::ModalDriver driver;
    driver.then([&](QWidget* w) {
            const QByteArray shots = qgetenv("VV_SCREENSHOT_DIR");
            if (!shots.isEmpty())
                w->grab().save(QString::fromLocal8Bit(shots) + "/generic_dialog.png");
            lineEdit(*dlg.panel(), 1)->setText("1234");
            clickFirst(w);
        })
        .thenMessageBox()
        .then([&](QWidget* w) {
            lineEdit(*dlg.panel(), 0)->setText("one");
            clickFirst(w);
        });
    EXPECT_TRUE(dlg.execute(false));
    EXPECT_EQ(driver.messages(), QStringList{"Spaces are not allowed in field:Name"});
    EXPECT_EQ(name, "one");
    EXPECT_EQ(secret, 1234);
    EXPECT_TRUE(driver.unexpected().isEmpty());

    driver.then([](QWidget* w) {
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b->text() == "Close")
                b->click();
        }
    });
    // Leaving by the other button gives false, whatever the form holds.
    EXPECT_FALSE(dlg.execute(false));
}
