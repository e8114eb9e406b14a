#pragma once
// The editor of every parameter dialog: a two-column tree of captioned,
// typed parameters in nested sections. Column 0 holds the caption, column 1
// the editor. Each item carries a key (user role); the keys of a parameter's
// sections and its own, joined by ".", name its editor and address its value
// in a ParamsSerializer.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QVariant>

class ParamsSerializer;
class QButtonGroup;
class QValidator;

class ParamsTree : public QTreeWidget {
    Q_OBJECT

public:
    using ExclusiveGroup = int; // -1: no group

    struct nodes {
        QString name; // caption of a section
        int expand;   // 1 expanded, 0 collapsed
    };

    // A parameter with this key is never stored by saveValues.
    static const QString DONT_SAVE;

    explicit ParamsTree(QWidget* parent = nullptr);
    ~ParamsTree() override;

    ParamsTree& addSection(const QString& caption, const QString& key, bool expanded);
    ParamsTree& addSection(const QString& caption, bool expanded);
    ParamsTree& up();
    ParamsTree& asSection(bool expanded);
    ParamsTree& readOnly();

    // Numbers: a double spin box for a double or float value, else a spin box.
    ParamsTree& addParam(const QString& caption, const QString& key, const QVariant& value,
                         const QVariant& minimum, const QVariant& maximum, int decimals);
    ParamsTree& addParam(const QString& caption, const QVariant& value,
                         const QVariant& minimum, const QVariant& maximum, int decimals);
    // Text with a validator owned by the caller (it must outlive the tree).
    ParamsTree& addParam(const QString& caption, const QString& key, const QString& text, QValidator& validator);
    ParamsTree& addParam(const QString& caption, const QString& text, QValidator& validator);
    // Text with an input mask.
    ParamsTree& addParam(const QString& caption, const QString& key, const QString& text, const QString& inputMask);
    ParamsTree& addParam(const QString& caption, const QString& text, const QString& inputMask);
    ParamsTree& addParam(const QString& caption, const QString& text, const char* inputMask);
    // Check box, optionally in an exclusive group.
    ParamsTree& addParam(const QString& caption, const QString& key, bool checked, ExclusiveGroup group);
    ParamsTree& addParam(const QString& caption, bool checked, ExclusiveGroup group);
    // Choice.
    ParamsTree& addParam(const QString& caption, const QString& key, unsigned index, const QStringList& entries);
    ParamsTree& addParam(const QString& caption, unsigned index, const QStringList& entries);

    // Value of the first editor captioned `caption` (below a section captioned
    // `section` when that is not empty); the default when none or null.
    QVariant value(const QString& caption, const QString& section, const QVariant& defaultValue) const;
    QVariant getValue(const QString& caption, const QString& section) const;

    void saveValues(ParamsSerializer& serializer) const;
    void loadValues(ParamsSerializer& serializer);

    void writeNodes(QList<nodes>& list) const;
    void readNodes(const QList<nodes>& list);

    int rowHeight() const;
    void clear();

    // Value and text form of an editor; setting an editor from a value.
    static QVariant itemToVariant(const QWidget* editor);
    static QString variantToText(const QVariant& value);
    static void setItemData(QWidget* editor, const QVariant& value);

signals:
    void valueChanged(const QString& what, const QVariant& value);

public slots:
    void changeValue(const QString& what, const QVariant& value);
    void spinBoxValueChanged(int value);
    void doubleSpinBoxValueChanged(double value);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addInvisibleHeightItem();
    QString generateItemName(const QString& key) const;
    ParamsTree& addItem(const QString& caption, const QString& key, QWidget* editor);
    QTreeWidgetItem* lastChildOfCurrent() const;
    void deleteGroups();

    template <typename Visit>
    void walk(QTreeWidgetItem* item, QStringList& path, bool useCaptions, const Visit& visit) const;

    QTreeWidgetItem* m_current = nullptr;
    QMap<int, QButtonGroup*> m_groups;
};
