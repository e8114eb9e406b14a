// The database login dialog under Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "database/databaselogindialog.h"

namespace {

// Drives the login dialog through its child widgets, found by object name, and checks what it
// shows and what it hands back. Administrator aliases are mapped in both directions, for display
// and for login. For modal runs a timer is queued before exec(), because exec() blocks until a
// button ends the dialog.
QLineEdit* field(DatabaseLoginDialog& d, const char* name)
{
    return d.findChild<QLineEdit*>(name);
}

// Runs the dialog modally and clicks a button once it shows.
int execAndClick(DatabaseLoginDialog& d, const char* button)
{
    // The zero timer can fire only once exec() runs its event loop, so the click reaches a dialog
    // that is already running.
    QTimer::singleShot(0, &d, [&d, button] {
        if (auto* b = d.findChild<QPushButton*>(button))
            b->click();
    });
    return d.exec();
}

} // namespace

TEST(DatabaseLoginDialog, AdministratorNamesAreMapped)
{
    DatabaseLoginDialog d(nullptr);
    const std::pair<const char*, const char*> shown[] = {
        {"sysdba", "Administrator"}, {"SYSDBA", "Administrator"}, {"admin", "Administrator"},
        {"ROOT", "Administrator"},   {"Jana", "Jana"},            {"Administrator", "Administrator"}};
    for (const auto& [in, out] : shown) {
        d.setUsername(in);
        EXPECT_EQ(field(d, "edit_username")->text(), out) << in;
    }

    // Text is put straight into the field, as typing would do. The whole text has to match an
    // alias: " admin" with its leading space passes unchanged, and so does "sysdba".
    const std::pair<const char*, const char*> handedOn[] = {
        {"Administrator", "SYSDBA"}, {"ADMIN", "SYSDBA"}, {"root", "SYSDBA"},
        {"SYSDBA", "SYSDBA"},        {"sysdba", "sysdba"}, {" admin", " admin"}, {"Jana", "Jana"}};
    for (const auto& [typed, out] : handedOn) {
        field(d, "edit_username")->setText(typed);
        EXPECT_EQ(d.username(), out) << typed;
    }
}

TEST(DatabaseLoginDialog, FormAndPasswordField)
{
    DatabaseLoginDialog d(nullptr);
    EXPECT_EQ(d.objectName(), "DatabaseLoginDialog");
    EXPECT_EQ(d.windowTitle(), "Database connect");
    EXPECT_TRUE(d.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(field(d, "edit_password")->echoMode(), QLineEdit::Password);
    d.setPassword("secret");
    EXPECT_EQ(d.password(), "secret");

    // Every showing starts with an empty password field that has the focus.
    d.setUsername("Jana");
    d.setPassword("typed-before");
    QString passwordOnShow;
    bool focused = false;
    // The field is sampled while the dialog is up, since the checks after exec() would come too
    // late. The captured locals outlive the callback, which runs inside exec().
    QTimer::singleShot(0, &d, [&] {
        passwordOnShow = field(d, "edit_password")->text();
        // focusWidget() gives the child that holds the focus within the dialog, even if the window
        // itself isn't active.
        focused = d.focusWidget() == field(d, "edit_password");
        d.findChild<QPushButton*>("btn_cancel")->click();
    });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    EXPECT_TRUE(passwordOnShow.isEmpty());
    EXPECT_TRUE(focused);
    EXPECT_EQ(field(d, "edit_username")->text(), "Jana");

    // Empty fields don't hold OK back: the dialog is accepted and returns both values empty.
    field(d, "edit_username")->clear();
    EXPECT_EQ(execAndClick(d, "btn_ok"), QDialog::Accepted);
    EXPECT_TRUE(d.username().isEmpty());
    EXPECT_TRUE(d.password().isEmpty());
}
