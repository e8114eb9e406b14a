/*
 * Builds a tree of editors by chained calls and moves their values to and from a ParamsSerializer
 * as text. New items go below a cursor, m_current: opening a section moves it in and up() moves it
 * back, so the order of the calls shapes the tree. An editor is named by its dotted keys when
 * added; spin box changes leave as valueChanged under that name, and changeValue() finds a box by
 * it. Saving and loading share one depth-first walk and a pair of conversions that must stay each
 * other's inverse.
 */
#include "params/params_tree.h"

#include "params/params_serializer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QValidator>

namespace {

constexpr int kKeyRole = Qt::UserRole;
// MatchFixedString alone ignores case, so the case flag is needed for exact captions;
// MatchRecursive reaches items inside sections.
constexpr Qt::MatchFlags kCaptionMatch = Qt::MatchFixedString | Qt::MatchCaseSensitive | Qt::MatchRecursive;

QString itemKey(const QTreeWidgetItem* item)
{
    return item->data(0, kKeyRole).toString();
}

} // namespace

const QString ParamsTree::DONT_SAVE;

ParamsTree::ParamsTree(QWidget* parent)
    : QTreeWidget(parent)
{
    setColumnCount(2);
    m_current = invisibleRootItem();
    addInvisibleHeightItem();
}

ParamsTree::~ParamsTree()
{
    deleteGroups();
}

void ParamsTree::deleteGroups()
{
    // The groups have no parent, so they are deleted here. A QButtonGroup does not own its
    // buttons: the check boxes stay with the tree.
    qDeleteAll(m_groups);
    m_groups.clear();
}

// A hidden first row holding a line edit: with uniform row heights every
// visible row becomes as tall as a line edit, so the editors fit.
void ParamsTree::addInvisibleHeightItem()
{
    auto* item = new QTreeWidgetItem(QStringList{QString()});
    item->setData(0, kKeyRole, QString());
    // setItemWidget() and setHidden() work through the view, so the item is inserted first. With
    // its line edit in column 0, the row is passed over by code that looks for editors in column
    // 1.
    insertTopLevelItem(0, item);
    setItemWidget(item, 0, new QLineEdit);
    item->setHidden(true);
    setUniformRowHeights(true);
}

// Collects keys from the cursor upwards, so it must run while m_current is still the parameter's
// section: "gain" in section "Filter" gives "Filter.gain". At the top level the root's empty key
// is collected too, giving ".gain".
QString ParamsTree::generateItemName(const QString& key) const
{
    QStringList parts;
    for (const QTreeWidgetItem* item = m_current; item; item = item->parent())
        parts.prepend(itemKey(item));
    parts.append(key);
    return parts.join('.');
}

// At the root the hidden height row is a child too, so asSection() and readOnly() need an added
// item before them; otherwise they pick that row.
QTreeWidgetItem* ParamsTree::lastChildOfCurrent() const
{
    const int count = m_current->childCount();
    return count > 0 ? m_current->child(count - 1) : nullptr;
}

ParamsTree& ParamsTree::addSection(const QString& caption, const QString& key, bool expanded)
{
    auto* item = new QTreeWidgetItem(QStringList{caption});
    item->setData(0, kKeyRole, key);
    m_current->addChild(item);
    m_current = item;
    item->setExpanded(expanded);
    return *this;
}

ParamsTree& ParamsTree::addSection(const QString& caption, bool expanded)
{
    return addSection(caption, caption, expanded);
}

ParamsTree& ParamsTree::up()
{
    if (m_current == invisibleRootItem())
        return *this;
    m_current = m_current->parent() ? m_current->parent() : invisibleRootItem();
    return *this;
}

ParamsTree& ParamsTree::asSection(bool expanded)
{
    // The root's children are the top-level items, so this covers both cases.
    if (QTreeWidgetItem* last = lastChildOfCurrent()) {
        m_current = last;
        last->setExpanded(expanded);
    }
    return *this;
}

ParamsTree& ParamsTree::readOnly()
{
    if (QTreeWidgetItem* last = lastChildOfCurrent()) {
        // A disabled editor is also left out by saveValues(), though loadValues() still sets it.
        if (QWidget* editor = itemWidget(last, 1))
            editor->setEnabled(false);
    }
    return *this;
}

ParamsTree& ParamsTree::addItem(const QString& caption, const QString& key, QWidget* editor)
{
    auto* item = new QTreeWidgetItem(QStringList{caption});
    item->setData(0, kKeyRole, key);
    editor->setObjectName(generateItemName(key));
    // The item must be in the tree before setItemWidget(), which needs its index. The tree then
    // owns the editor.
    m_current->addChild(item);
    setItemWidget(item, 1, editor);
    return *this;
}

ParamsTree& ParamsTree::addParam(const QString& caption, const QString& key, const QVariant& value,
                                 const QVariant& minimum, const QVariant& maximum, int decimals)
{
    const int type = value.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        auto* box = new QDoubleSpinBox;
        connect(box, &QDoubleSpinBox::valueChanged, this, &ParamsTree::doubleSpinBoxValueChanged);
        // setValue() clamps and rounds, so range and decimals come first: under the default
        // maximum of 99.99 a value of 500 would be cut, and with the default two decimals 0.125
        // would lose its third.
        box->setRange(minimum.toDouble(), maximum.toDouble());
        box->setDecimals(decimals);
        box->setValue(value.toDouble());
        return addItem(caption, key, box);
    }
    auto* box = new QSpinBox;
    connect(box, &QSpinBox::valueChanged, this, &ParamsTree::spinBoxValueChanged);
    box->setRange(minimum.toInt(), maximum.toInt());
    box->setValue(value.toInt());
    return addItem(caption, key, box);
}

ParamsTree& ParamsTree::addParam(const QString& caption, const QVariant& value,
                                 const QVariant& minimum, const QVariant& maximum, int decimals)
{
    return addParam(caption, caption, value, minimum, maximum, decimals);
}

ParamsTree& ParamsTree::addParam(const QString& caption, const QString& key, const QString& text, QValidator& validator)
{
    auto* edit = new QLineEdit(text);
    edit->setValidator(&validator);
    return addItem(caption, key, edit);
}

ParamsTree& ParamsTree::addParam(const QString& caption, const QString& text, QValidator& validator)
{
    return addParam(caption, caption, text, validator);
}

ParamsTree& ParamsTree::addParam(const QString& caption, const QString& key, const QString& text, const QString& inputMask)
{
    auto* edit = new QLineEdit(text);
    edit->setInputMask(inputMask);
    return addItem(caption, key, edit);
}

ParamsTree& ParamsTree::addParam(const QString& caption, const QString& text, const QString& inputMask)
{
    return addParam(caption, caption, text, inputMask);
}

ParamsTree& ParamsTree::addParam(const QString& caption, const QString& text, const char* inputMask)
{
    return addParam(caption, caption, text, inputMask ? QString::fromUtf8(inputMask) : QString());
}

ParamsTree& ParamsTree::addParam(const QString& caption, const QString& key, bool checked, ExclusiveGroup group)
{
    auto* box = new QCheckBox;
    box->setTristate(false);
    box->setChecked(checked);
    if (group != -1) {
        // operator[] inserts a null pointer for a new group number, and the reference puts the
        // group made below into the map, where later boxes with that number find it.
        QButtonGroup*& buttons = m_groups[group];
        if (!buttons) {
            buttons = new QButtonGroup;
            buttons->setExclusive(true);
        }
        buttons->addButton(box);
    }
    return addItem(caption, key, box);
}

ParamsTree& ParamsTree::addParam(const QString& caption, bool checked, ExclusiveGroup group)
{
    return addParam(caption, caption, checked, group);
}

ParamsTree& ParamsTree::addParam(const QString& caption, const QString& key, unsigned index, const QStringList& entries)
{
    auto* box = new QComboBox;
    box->addItems(entries);
    // Filling an empty combo box selects its first entry, and an index past the end leaves it so:
    // 3 with three entries shows entry 0.
    if (index < unsigned(box->count()))
        box->setCurrentIndex(int(index));
    return addItem(caption, key, box);
}

ParamsTree& ParamsTree::addParam(const QString& caption, unsigned index, const QStringList& entries)
{
    return addParam(caption, caption, index, entries);
}

// A combo box gives its index, not its text. A null editor fails every cast and gives an invalid
// variant, which getValue() relies on for items without an editor.
QVariant ParamsTree::itemToVariant(const QWidget* editor)
{
    if (auto* spin = qobject_cast<const QSpinBox*>(editor))
        return spin->value();
    if (auto* spin = qobject_cast<const QDoubleSpinBox*>(editor))
        return spin->value();
    if (auto* check = qobject_cast<const QCheckBox*>(editor))
        return check->checkState() == Qt::Checked ? 1u : 0u;
    if (auto* combo = qobject_cast<const QComboBox*>(editor))
        return combo->currentIndex();
    if (auto* edit = qobject_cast<const QLineEdit*>(editor))
        return edit->text();
    return QVariant();
}

QString ParamsTree::variantToText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
        // The shortest text that reads back as the same double, so repeated saving and loading
        // does not drift: 0.1 becomes "0.1", with a point in any locale.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Float:
        return QString::number(value.toFloat(), 'g', QLocale::FloatingPointShortest);
    default:
        return value.isValid() ? value.toString() : QString();
    }
}

// loadValues() passes text, so the conversions must accept it: "1" checks a box, and text that is
// no number counts as 0. Spin boxes clamp to their range.
void ParamsTree::setItemData(QWidget* editor, const QVariant& value)
{
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        spin->setValue(value.toInt());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor)) {
        spin->setValue(value.toDouble());
    } else if (auto* check = qobject_cast<QCheckBox*>(editor)) {
        // Qt does not uncheck the checked box of an exclusive group, so a 0 for it takes effect
        // only once another box of the group is checked.
        check->setChecked(value.toUInt() != 0);
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const int index = value.toInt();
        if (index >= 0 && index < combo->count())
            combo->setCurrentIndex(index);
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        edit->setText(value.toString());
    }
}

// Depth-first pre-order walk below one top-level item; `path` holds the keys
// (or captions) of the items being descended into.
template <typename Visit>
void ParamsTree::walk(QTreeWidgetItem* item, QStringList& path, bool useCaptions, const Visit& visit) const
{
    // Visited before its own name is appended, so the path holds only the ancestors.
    visit(item, path);
    if (item->childCount() == 0)
        return;
    path.append(useCaptions ? item->text(0) : itemKey(item));
    for (int i = 0; i < item->childCount(); ++i)
        walk(item->child(i), path, useCaptions, visit);
    path.removeLast();
}

void ParamsTree::saveValues(ParamsSerializer& serializer) const
{
    const auto visit = [&](QTreeWidgetItem* item, const QStringList& path) {
        const QWidget* editor = itemWidget(item, 1);
        const QString key = itemKey(item);
        // Plain sections and the hidden row have no editor in column 1; disabled editors and empty
        // keys are not stored either.
        if (!editor || !editor->isEnabled() || key.isEmpty())
            return;
        const QString text = variantToText(itemToVariant(editor));
        if (path.isEmpty())
            serializer.store(key, text);
        else
            serializer.store(path, key, text);
    };
    QStringList path;
    for (int i = 0; i < topLevelItemCount(); ++i)
        walk(topLevelItem(i), path, false, visit);
}

void ParamsTree::loadValues(ParamsSerializer& serializer)
{
    const auto visit = [&](QTreeWidgetItem* item, const QStringList& path) {
        QWidget* editor = itemWidget(item, 1);
        if (!editor)
            return;
        const QString key = itemKey(item);
        // The present text serves as the default, so a key the serializer lacks leaves the editor
        // as it is. A spin box whose number changes emits valueChanged on the way.
        const QString current = variantToText(itemToVariant(editor));
        const QString text = path.isEmpty() ? serializer.load(key, current) : serializer.load(path, key, current);
        setItemData(editor, text);
    };
    QStringList path;
    for (int i = 0; i < topLevelItemCount(); ++i)
        walk(topLevelItem(i), path, false, visit);
}

void ParamsTree::writeNodes(QList<nodes>& list) const
{
    list.clear();
    const auto visit = [&](QTreeWidgetItem* item, const QStringList&) {
        if (item->childCount() > 0)
            list.append(nodes{item->text(0), item->isExpanded() ? 1 : 0});
    };
    QStringList path;
    for (int i = 0; i < topLevelItemCount(); ++i)
        walk(topLevelItem(i), path, true, visit);
}

void ParamsTree::readNodes(const QList<nodes>& list)
{
    for (const nodes& node : list) {
        const QList<QTreeWidgetItem*> found = findItems(node.name, kCaptionMatch, 0);
        if (!found.isEmpty())
            found.first()->setExpanded(node.expand != 0);
    }
}

QVariant ParamsTree::getValue(const QString& caption, const QString& section) const
{
    const QList<QTreeWidgetItem*> found = findItems(caption, kCaptionMatch, 0);
    if (found.isEmpty())
        return QVariant();
    if (section.isEmpty())
        return itemToVariant(itemWidget(found.first(), 1));
    // Matches without an editor or outside the section are passed over. The section may be any
    // ancestor: "Gain" in "Advanced" in "Input" is found for either name.
    for (QTreeWidgetItem* item : found) {
        for (const QTreeWidgetItem* ancestor = item->parent(); ancestor; ancestor = ancestor->parent()) {
            if (ancestor->text(0) != section)
                continue;
            if (const QWidget* editor = itemWidget(item, 1))
                return itemToVariant(editor);
            break;
        }
    }
    return QVariant();
}

QVariant ParamsTree::value(const QString& caption, const QString& section, const QVariant& defaultValue) const
{
    const QVariant result = getValue(caption, section);
    if (!result.isValid() || result.isNull())
        return defaultValue;
    return result;
}

int ParamsTree::rowHeight() const
{
    if (topLevelItemCount() < 2)
        return 0;
    // Row 0 is the hidden one, so the first added row is measured; with uniform heights it stands
    // for all.
    return QTreeWidget::rowHeight(indexFromItem(topLevelItem(1)));
}

// Hides QTreeWidget::clear(), which is not virtual: a call through a QTreeWidget pointer could
// leave m_current pointing at a deleted item.
void ParamsTree::clear()
{
    QTreeWidget::clear();
    m_current = invisibleRootItem();
    deleteGroups();
    addInvisibleHeightItem();
}

// Sets spin boxes only; other editors and unknown names are ignored. A box emits only when its
// number really changes, which ends the exchange when two trees are connected to each other.
void ParamsTree::changeValue(const QString& what, const QVariant& value)
{
    QWidget* widget = findChild<QWidget*>(what, Qt::FindChildrenRecursively);
    if (auto* spin = qobject_cast<QSpinBox*>(widget))
        spin->setValue(value.toInt());
    else if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget))
        spin->setValue(value.toDouble());
}

void ParamsTree::spinBoxValueChanged(int value)
{
    // sender() is null when the slot is called directly instead of by a signal; there is then no
    // name to report.
    if (QObject* from = sender())
        emit valueChanged(from->objectName(), QVariant(value));
}

void ParamsTree::doubleSpinBoxValueChanged(double value)
{
    if (QObject* from = sender())
        emit valueChanged(from->objectName(), QVariant(value));
}

void ParamsTree::showEvent(QShowEvent* event)
{
    QTreeWidget::showEvent(event);
    // Fitted at each show, so the columns follow rows added since the last one.
    resizeColumnToContents(0);
    resizeColumnToContents(1);
}
