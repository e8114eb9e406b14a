/*
 * Turns a list of field records into a form and reads it back in two passes. The add methods
 * append records, createAll() gives each one a row and an editor, and the OK button runs
 * getRecords(). The first pass checks the fields and keeps what was typed inside the records; then
 * the form-wide check may refuse; only the second pass writes to the callers' variables. A refused
 * form therefore leaves those variables as they were. Records must be added before createAll(),
 * and the variables they point to must live until the form is done.
 */
#include "params/generic_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// Compares code units against ASCII ranges; QChar's own letter and digit tests would also accept
// other alphabets.
bool isPlainCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == ' ' || u == '%'
        || u == ',' || u == '-' || u == '.' || u == '/';
}

bool containsDigit(const QString& text)
{
    for (QChar c : text) {
        if (c >= QChar('0') && c <= QChar('9'))
            return true;
    }
    return false;
}

QLabel* captionLabel(const QString& caption)
{
    // Created without a parent: the panel takes ownership when its layout is installed at the end
    // of createAll().
    return new QLabel(caption + ':');
}

// Integer and real fields: an empty field under 0x80 takes the default; else
// the text must convert and lie within the range.
template <typename T, typename Convert>
bool readNumber(TDlgRecord& record, T defaultValue, float minimum, float maximum, Convert convert,
                const QString& notNumber, const std::function<bool(const QString&)>& refuse, T& value)
{
    auto* edit = qobject_cast<QLineEdit*>(record.editor);
    const QString text = edit ? edit->text() : QString();
    // Tested before NotEmpty, so a field with both flags takes the default when empty. The default
    // is returned without a range check.
    if (text.isEmpty() && (record.flags & TDlgRecord::EmptyIsDefault)) {
        value = defaultValue;
        return true;
    }
    if (text.isEmpty() && (record.flags & TDlgRecord::NotEmpty))
        return refuse(TGenericPanel::tr("Field cannot be an empty:"));
    bool ok = false;
    // Empty text with neither flag set reaches this conversion, which fails on it, so the field is
    // refused as not numeric.
    value = convert(text, &ok);
    if (!ok)
        return refuse(notNumber);
    // Both limits belong to the range: with 0 and 10, the values 0 and 10 pass and 11 is refused.
    if (float(value) < minimum || float(value) > maximum)
        return refuse(TGenericPanel::tr("Wrong field value:"));
    return true;
}

// Keeps a read value as the record's last one and, unless only checking,
// hands it to the caller's variable or the record's own storage.
template <typename T>
bool commit(T value, T& last, T* variable, T& own, bool checkOnly)
{
    // Stored even in the checking pass, because the form-wide check reads the typed values from
    // here before any variable has changed.
    last = value;
    // A null variable is allowed: the value then stays in the record's own storage.
    if (!checkOnly)
        *(variable ? variable : &own) = value;
    return true;
}

} // namespace

TGenericPanel::TGenericPanel(QWidget* parent, const QSize& size, const QString& picturePath)
    : QFrame(parent)
    , m_size(size)
    , m_picturePath(picturePath)
{
}

// Replaces the minimum that QWidget would work out from the rows, so the size given to the
// constructor counts in the dialog's layout.
QSize TGenericPanel::minimumSizeHint() const
{
    return m_size;
}

// The returned index is the record's place in the list, 0 for the first, and is what updateValue()
// expects.
int TGenericPanel::append(TDlgRecord record)
{
    m_records.append(std::move(record));
    return int(m_records.size()) - 1;
}

// Fills what all kinds share. The adders set the members of their own kind, and the others keep
// the struct's defaults.
TDlgRecord TGenericPanel::newRecord(int kind, const QString& caption, int flags, QWidget* extraWidget,
                                    const QString& name, int mark)
{
    TDlgRecord r;
    r.kind = kind;
    r.caption = caption;
    r.flags = flags;
    r.extraWidget = extraWidget;
    r.name = name;
    r.mark = mark;
    return r;
}

int TGenericPanel::addString(const QString& caption, QString* variable, const QString& defaultText, int maxLength,
                             int flags, QWidget* extraWidget, const QString& name, int mark)
{
    TDlgRecord r = newRecord(TDlgRecord::Text, caption, flags, extraWidget, name, mark);
    r.textVariable = variable;
    r.defaultText = defaultText;
    // The limit is applied when the form is read, not while typing.
    r.maxLength = maxLength;
    return append(std::move(r));
}

int TGenericPanel::addInt(const QString& caption, int* variable, int defaultValue, const QString& unit, int minimum,
                          int maximum, int flags, QWidget* extraWidget, const QString& name, int mark)
{
    TDlgRecord r = newRecord(TDlgRecord::Integer, caption, flags, extraWidget, name, mark);
    r.intVariable = variable;
    r.defaultInt = defaultValue;
    r.unit = unit;
    // Integer limits are kept as float so that whole and real fields can share readNumber().
    r.intMinimum = float(minimum);
    r.intMaximum = float(maximum);
    return append(std::move(r));
}

int TGenericPanel::addFloat(const QString& caption, float* variable, float defaultValue, const QString& unit,
                            float minimum, float maximum, int flags, QWidget* extraWidget, const QString& name,
                            int mark)
{
    TDlgRecord r = newRecord(TDlgRecord::Real, caption, flags, extraWidget, name, mark);
    r.realVariable = variable;
    r.defaultReal = defaultValue;
    r.unit = unit;
    r.realMinimum = minimum;
    r.realMaximum = maximum;
    return append(std::move(r));
}

// The variable holds the position in items, not the text: with three items it is 0, 1 or 2.
// Reordering the items changes what a stored value means.
int TGenericPanel::addChoiceInt(const QString& caption, const QStringList& items, int* variable, int defaultValue,
                                int flags, QWidget* extraWidget, const QString& name, int mark)
{
    TDlgRecord r = newRecord(TDlgRecord::Choice, caption, flags, extraWidget, name, mark);
    r.items = items;
    r.intVariable = variable;
    r.defaultInt = defaultValue;
    return append(std::move(r));
}

// A nonzero mark puts a patch of the given colour before the box; with 0 the colour is not used.
int TGenericPanel::addCheckBox(const QString& caption, int* variable, int defaultValue, int flags,
                               QWidget* extraWidget, const QString& name, int mark, const QColor& colour)
{
    TDlgRecord r = newRecord(TDlgRecord::CheckBox, caption, flags, extraWidget, name, mark);
    r.intVariable = variable;
    r.defaultInt = defaultValue;
    r.markColour = colour;
    return append(std::move(r));
}

void TGenericPanel::setValidateEvent(FormCheck check, int context)
{
    // The context number is handed back to the check unchanged, so one function can serve several
    // forms. An empty function means no form-wide check.
    m_check = std::move(check);
    m_context = context;
}

// Builds from the records present now; one appended later has no row or editor. Text, choice and
// check box editors start from the value their variable holds at this moment.
void TGenericPanel::createAll()
{
    auto* panelLayout = new QVBoxLayout;
    auto* columns = new QHBoxLayout;
    panelLayout->addLayout(columns, 1);
    m_rows = new QVBoxLayout;

    if (!m_picturePath.isEmpty()) {
        const QPixmap picture(m_picturePath);
        auto* label = new QLabel;
        label->setPixmap(picture);
        // Leaves 8 pixels beyond the picture each way: one of 100 by 50 gets a label of 108 by 58.
        label->setFixedSize(picture.width() + 8, picture.height() + 8);
        columns->addWidget(label, 1);
    }

    for (TDlgRecord& r : m_records) {
        auto* row = new QHBoxLayout;
        // Stretch factors share out spare room: rowStretch the height among the rows, extraStretch
        // the width given to the extra widget. Rows that set neither stay at 0.
        int rowStretch = 0;
        int extraStretch = 0;
        switch (r.kind) {
        case TDlgRecord::Text: {
            auto* edit = new QLineEdit(r.textVariable ? *r.textVariable : r.ownText);
            edit->setReadOnly(r.flags & TDlgRecord::ReadOnlyText);
            if (r.flags & TDlgRecord::Password)
                edit->setEchoMode(QLineEdit::Password);
            row->addWidget(captionLabel(r.caption), 0);
            row->addWidget(edit, 1);
            // The record only borrows the editor, which the panel owns. The readers cast it back
            // to the widget type that belongs to the record's kind.
            r.editor = edit;
            rowStretch = 1;
            extraStretch = 1;
            break;
        }
        case TDlgRecord::Integer:
        case TDlgRecord::Real: {
            auto* edit = new QLineEdit;
            if (r.kind == TDlgRecord::Integer && (r.flags & TDlgRecord::Password))
                edit->setEchoMode(QLineEdit::Password);
            row->addWidget(captionLabel(r.caption), 1);
            row->addWidget(edit, 0);
            r.editor = edit;
            extraStretch = 1;
            break;
        }
        case TDlgRecord::Choice: {
            auto* combo = new QComboBox;
            combo->addItems(r.items);
            combo->setCurrentIndex(r.intVariable ? *r.intVariable : r.ownInt);
            row->addWidget(captionLabel(r.caption), 1);
            row->addWidget(combo, 0);
            r.editor = combo;
            break;
        }
        case TDlgRecord::CheckBox: {
            if (r.mark != 0) {
                auto* mark = new QLabel(QStringLiteral("      "));
                QPalette palette = mark->palette();
                palette.setColor(QPalette::All, QPalette::Window, r.markColour);
                mark->setPalette(palette);
                // A label does not paint its background by default; without this the palette
                // colour set above would not show. The blanks in its text give the patch its
                // width.
                mark->setAutoFillBackground(true);
                row->addWidget(mark, 0, Qt::AlignCenter);
            }
            auto* box = new QCheckBox(r.caption);
            // Any nonzero value ticks the box, but reading gives back only 0 or 1: a stored 5
            // returns as 1.
            box->setChecked((r.intVariable ? *r.intVariable : r.ownInt) != 0);
            row->addWidget(box, 0, Qt::AlignLeft);
            r.editor = box;
            rowStretch = 1;
            break;
        }
        default:
            break;
        }
        if (r.extraWidget)
            row->addWidget(r.extraWidget, extraStretch, Qt::AlignCenter);
        // Disabling stops editing only; getRecords() still reads and checks the field.
        if (r.editor && (r.flags & TDlgRecord::Disabled))
            r.editor->setEnabled(false);
        m_rows->addLayout(row, rowStretch);
    }

    columns->addLayout(m_rows, 1);
    setLayout(panelLayout);
    resize(m_size);
    if (!m_records.isEmpty() && m_records.first().editor)
        m_records.first().editor->setFocus();
}

// Moves the focus first, so that the operator is back in the offending field once the message is
// closed. The false it returns travels up through readRecord() and stops the checking pass.
bool TGenericPanel::refuse(TDlgRecord& record, const QString& message)
{
    if (record.editor)
        record.editor->setFocus();
    QMessageBox::critical(this, tr("Error"), message + record.caption, QMessageBox::Ok);
    return false;
}

bool TGenericPanel::getString(TDlgRecord& record, bool checkOnly)
{
    auto* edit = qobject_cast<QLineEdit*>(record.editor);
    const QString text = edit ? edit->text() : QString();
    QString message;
    // Kept rather than reported at once: a rule broken further down replaces this message. With
    // maxLength 8, a text of 8 UTF-16 units passes and one of 9 does not.
    if (text.size() > record.maxLength)
        message = tr("Exceeded maxium field length:");
    // Empty text is judged by NotEmpty alone. For other text the rules are tried in order and the
    // first one broken gives the message.
    if (text.isEmpty()) {
        if (record.flags & TDlgRecord::NotEmpty)
            message = tr("Field cannot be empty:");
    } else if ((record.flags & TDlgRecord::NoSpaces) && text.contains(' ')) {
        message = tr("Spaces are not allowed in field:");
    } else if ((record.flags & TDlgRecord::NoDigits) && containsDigit(text)) {
        message = tr("Number are not allowed in field:");
    } else if ((record.flags & TDlgRecord::OnlyPlainCharacters)
               && !std::all_of(text.cbegin(), text.cend(), isPlainCharacter)) {
        message = tr("Invalid characters in field:");
    }
    if (!message.isEmpty())
        return refuse(record, message);

    return commit(text, record.lastText, record.textVariable, record.ownText, checkOnly);
}


bool TGenericPanel::getInt(TDlgRecord& record, bool checkOnly)
{
    int value = 0;
    const auto fail = [&](const QString& message) { return refuse(record, message); };
    // Base 10 is fixed, so "010" reads as ten and "0x10" is refused.
    const auto convert = [](const QString& text, bool* ok) { return text.toInt(ok, 10); };
    if (!readNumber(record, record.defaultInt, record.intMinimum, record.intMaximum, convert,
                    tr("Field must be numeric value:"), fail, value))
        return false;
    return commit(value, record.lastInt, record.intVariable, record.ownInt, checkOnly);
}

bool TGenericPanel::getFloat(TDlgRecord& record, bool checkOnly)
{
    float value = 0.0f;
    const auto fail = [&](const QString& message) { return refuse(record, message); };
    // toFloat() reads the C locale whatever the system language: "0.5" converts, "0,5" does not.
    const auto convert = [](const QString& text, bool* ok) { return text.toFloat(ok); };
    if (!readNumber(record, record.defaultReal, record.realMinimum, record.realMaximum, convert,
                    tr("Field must be real value:"), fail, value))
        return false;
    return commit(value, record.lastReal, record.realVariable, record.ownReal, checkOnly);
}

bool TGenericPanel::getChoiceInt(TDlgRecord& record, bool checkOnly)
{
    auto* combo = qobject_cast<QComboBox*>(record.editor);
    // The index is -1 when the list has no current item, and it is passed on as such.
    const int value = combo ? combo->currentIndex() : 0;
    return commit(value, record.lastInt, record.intVariable, record.ownInt, checkOnly);
}

bool TGenericPanel::getCheckBox(TDlgRecord& record, bool checkOnly)
{
    auto* box = qobject_cast<QCheckBox*>(record.editor);
    const int value = box && box->isChecked() ? 1 : 0;
    return commit(value, record.lastInt, record.intVariable, record.ownInt, checkOnly);
}

// An unknown kind counts as read, so it cannot block the form.
bool TGenericPanel::readRecord(TDlgRecord& record, bool checkOnly)
{
    switch (record.kind) {
    case TDlgRecord::Text:
        return getString(record, checkOnly);
    case TDlgRecord::Integer:
        return getInt(record, checkOnly);
    case TDlgRecord::Real:
        return getFloat(record, checkOnly);
    case TDlgRecord::Choice:
        return getChoiceInt(record, checkOnly);
    case TDlgRecord::CheckBox:
        return getCheckBox(record, checkOnly);
    default:
        return true;
    }
}

bool TGenericPanel::getRecords()
{
    // A form without fields still has to pass the form-wide check if one is set.
    if (m_records.isEmpty() && !m_check)
        return true;
    for (TDlgRecord& record : m_records) {
        // Stops at the first bad field, so the operator gets one message at a time and no variable
        // has been touched yet.
        if (!readRecord(record, true))
            return false;
    }
    if (m_check) {
        // The check must look at the records' last values; the callers' variables still hold the
        // old ones here.
        const QString message = m_check(&m_records, m_context);
        if (!message.isEmpty()) {
            QMessageBox::warning(this, tr("Error"), message, QMessageBox::Ok);
            return false;
        }
    }
    // Reads the editors again, this time storing. They have just passed the same tests, so the
    // results are not looked at.
    for (TDlgRecord& record : m_records)
        readRecord(record, false);
    return true;
}

// Changes only what is shown; the variable follows when the form is accepted. Before createAll()
// there is no editor, so nothing happens and the answer is still true.
bool TGenericPanel::updateString(TDlgRecord& record, const QString& text)
{
    if (auto* edit = qobject_cast<QLineEdit*>(record.editor))
        edit->setText(text);
    return true;
}

bool TGenericPanel::updateCheckbox(TDlgRecord& record, int value)
{
    if (auto* box = qobject_cast<QCheckBox*>(record.editor))
        box->setChecked(value != 0);
    return true;
}

TGenericDialog::TGenericDialog(QWidget* parent, const QString& title, const QString& firstButton,
                               const QString& secondButton, const QSize& size, const QString& picturePath)
    : QDialog(parent)
    , m_panel(new TGenericPanel(this, size, picturePath))
    , m_firstButton(firstButton)
    , m_secondButton(secondButton)
{
    setWindowTitle(title);
}

void TGenericDialog::createAll()
{
    m_panel->createAll();
    auto* layout = new QVBoxLayout;
    layout->addWidget(m_panel, 1);

    auto* first = new QPushButton(m_firstButton);
    first->setDefault(true);
    auto* second = new QPushButton(m_secondButton);
    // Otherwise this button would become the default when it gets the focus, and Enter would press
    // it instead of the first.
    second->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(Qt::Horizontal);
    // The action role makes the button box neither accept nor reject by itself, so the first
    // button can run the checks before the dialog closes.
    buttons->addButton(first, QDialogButtonBox::ActionRole);
    buttons->addButton(second, QDialogButtonBox::ActionRole);
    layout->addWidget(buttons, 1);

    connect(first, &QPushButton::clicked, this, &TGenericDialog::okButtonClicked);
    connect(second, &QPushButton::clicked, this, &QDialog::reject);
    setLayout(layout);
}

// Pass true to build the form here, false when createAll() has already been called. Returns true
// only when the form was accepted.
bool TGenericDialog::execute(bool create)
{
    if (create)
        createAll();
    // The dialog then keeps to its layout's size hint and cannot be resized. Without createAll()
    // there is no layout to set this on.
    if (layout())
        layout()->setSizeConstraint(QLayout::SetFixedSize);
    return exec() == QDialog::Accepted;
}

void TGenericDialog::updateValue(int index, const QVariant& value)
{
    QList<TDlgRecord>& records = m_panel->records();
    // An index outside the list is ignored, as is a record that is neither text nor check box.
    if (index < 0 || index >= records.size())
        return;
    TDlgRecord& record = records[index];
    if (record.kind == TDlgRecord::Text)
        m_panel->updateString(record, value.toString());
    else if (record.kind == TDlgRecord::CheckBox)
        m_panel->updateCheckbox(record, value.toInt());
}

void TGenericDialog::clearItems()
{
    m_panel->records().clear();
}

void TGenericDialog::okButtonClicked()
{
    // A refused form stays open with everything typed still in place.
    if (m_panel->getRecords())
        accept();
}
