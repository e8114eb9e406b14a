/*
 * Splits the form into a panel, which holds the field records and does the checking, and a dialog,
 * which wraps one panel with two buttons. A record carries a field's description, its editor and
 * its values together, so the reading methods need nothing but the record. Callers add fields
 * through panel(), then call execute(true) to build and show the form; its result tells whether
 * the variables were written.
 */
#pragma once
// A small record-driven form builder: fields described one by one, laid out
// as rows of label and editor, checked with fixed messages, and copied into
// the caller's variables once the whole form passes.

#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QVBoxLayout;

// One struct serves all the kinds, and each kind uses only part of it. It is copied by value, and
// its pointers are borrowed, so copies share the same editor and variables.
struct TDlgRecord {
    // Plain numbers to compare for equality; unlike the flags below they are not combined.
    enum Kind { Text = 1, Choice = 2, Integer = 4, Real = 5, CheckBox = 7 };
    // Bits to be joined with or: NotEmpty | NoSpaces is 0x18.
    enum Flag {
        OnlyPlainCharacters = 0x01, // letters, digits, space and % , - . /
        NoDigits = 0x02,
        ReadOnlyText = 0x04,
        NotEmpty = 0x08,
        NoSpaces = 0x10,
        Password = 0x20,
        Disabled = 0x40,
        EmptyIsDefault = 0x80,
    };

    int kind = 0;
    int flags = 0;
    QString name;
    // Null until createAll() has built the row.
    QWidget* editor = nullptr;
    // Placed after the editor in the same row; the panel becomes its parent.
    QWidget* extraWidget = nullptr;
    QString caption;
    QString unit;
    // The own values stand in for the caller's variable when its pointer is null.
    QString ownText;
    int ownInt = 0;
    float ownReal = 0.0f;
    QDateTime ownDateTime;
    // The last values are what was read most recently, even if the form was then refused.
    QString lastText;
    int lastInt = 0;
    float lastReal = 0.0f;
    QDateTime lastDateTime;
    // Not owned: a variable must stay valid from createAll() until the form has been read for the
    // last time.
    QString* textVariable = nullptr;
    int* intVariable = nullptr;
    float* realVariable = nullptr;
    QDateTime* dateTimeVariable = nullptr;
    // Zero does not mean unlimited: only an empty text would fit.
    int maxLength = 0;
    QString defaultText;
    int defaultInt = 0;
    float defaultReal = 0.0f;
    float intMinimum = 0.0f;
    float intMaximum = 0.0f;
    float realMinimum = 0.0f;
    float realMaximum = 0.0f;
    QStringList items;
    int mark = 0;
    QColor markColour;
};

class TGenericPanel : public QFrame {
    Q_OBJECT

public:
    // The whole-form check: a message refuses the form, an empty text passes it.
    using FormCheck = std::function<QString(QList<TDlgRecord>* records, int context)>;

    TGenericPanel(QWidget* parent, const QSize& size, const QString& picturePath = QString());

    int addString(const QString& caption, QString* variable, const QString& defaultText, int maxLength,
                  int flags = 0, QWidget* extraWidget = nullptr, const QString& name = QString(), int mark = 0);
    int addInt(const QString& caption, int* variable, int defaultValue, const QString& unit, int minimum,
               int maximum, int flags = 0, QWidget* extraWidget = nullptr, const QString& name = QString(),
               int mark = 0);
    int addFloat(const QString& caption, float* variable, float defaultValue, const QString& unit, float minimum,
                 float maximum, int flags = 0, QWidget* extraWidget = nullptr, const QString& name = QString(),
                 int mark = 0);
    int addChoiceInt(const QString& caption, const QStringList& items, int* variable, int defaultValue,
                     int flags = 0, QWidget* extraWidget = nullptr, const QString& name = QString(), int mark = 0);
    int addCheckBox(const QString& caption, int* variable, int defaultValue, int flags = 0,
                    QWidget* extraWidget = nullptr, const QString& name = QString(), int mark = 0,
                    const QColor& colour = QColor());

    // Runs after the fields have passed one by one, so the check can rely on each value being
    // acceptable by itself.
    void setValidateEvent(FormCheck check, int context);
    void createAll();
    bool getRecords();

    // With checkOnly true the getters update only the record's last value; with false they also
    // store it. A refusal shows its message in either case.
    bool getString(TDlgRecord& record, bool checkOnly);
    bool getInt(TDlgRecord& record, bool checkOnly);
    bool getFloat(TDlgRecord& record, bool checkOnly);
    bool getChoiceInt(TDlgRecord& record, bool checkOnly);
    bool getCheckBox(TDlgRecord& record, bool checkOnly);

    bool updateString(TDlgRecord& record, const QString& text);
    bool updateCheckbox(TDlgRecord& record, int value);

    // The live list, not a copy. Adding or clearing records can invalidate references to its
    // elements.
    QList<TDlgRecord>& records() { return m_records; }
    QSize minimumSizeHint() const override;

private:
    static TDlgRecord newRecord(int kind, const QString& caption, int flags, QWidget* extraWidget,
                                const QString& name, int mark);
    int append(TDlgRecord record);
    bool readRecord(TDlgRecord& record, bool checkOnly);
    bool refuse(TDlgRecord& record, const QString& message);

    QList<TDlgRecord> m_records;
    int m_context = 0;
    QSize m_size;
    QString m_picturePath;
    QVBoxLayout* m_rows = nullptr;
    FormCheck m_check;
};

class TGenericDialog : public QDialog {
    Q_OBJECT

public:
    TGenericDialog(QWidget* parent, const QString& title, const QString& firstButton, const QString& secondButton,
                   const QSize& size, const QString& picturePath = QString());

    TGenericPanel* panel() const { return m_panel; }
    void createAll();
    // False also covers a dialog closed by its second button or by Escape; the variables are then
    // unchanged.
    bool execute(bool create);
    void updateValue(int index, const QVariant& value);
    void clearItems();

public slots:
    void okButtonClicked();

private:
    TGenericPanel* m_panel;
    QString m_firstButton;
    QString m_secondButton;
};
