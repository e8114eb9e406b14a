// The parameter tree: editor kinds and names, value reports, saving and
// loading through a serializer, lookups by caption and the expansion state.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>

#include "params/params_serializer.h"
#include "params/params_tree.h"

namespace {

// Records every load request, answering from a map like the simple store.
class RecordingSerializer : public SimpleParamsSerializer {
public:
    // Keys in the order asked for, in the joined form such as "Gain.serial". The list is not reset
    // between loads, so a size check holds for a store that has served a single loadValues.
    QStringList requested;
    // Both overloads are overridden, so a request is recorded whichever form the tree uses, and
    // the answer still comes from the base class.
    QString load(const QString& key, const QString& defaultValue) override
    {
        requested << key;
        return SimpleParamsSerializer::load(key, defaultValue);
    }
    QString load(const QStringList& path, const QString& key, const QString& defaultValue) override
    {
        // Joined with the base class's own fullKey, so the recorded text has the form under which
        // values are stored. An empty key leaves the path with its trailing dot.
        requested << fullKey(path, key);
        return SimpleParamsSerializer::load(path, key, defaultValue);
    }
};

// Looks an editor up by object name, which is the section path, a dot and the key. At the root the
// path is empty, so the name starts with the dot: ".top" here, though the store knows the same
// value as "top". EXPECT is used because ASSERT cannot stand in a function that returns a value.
template <typename T>
T* editor(ParamsTree& tree, const QString& name)
{
    T* found = tree.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// A tree with one parameter of every kind, nested sections, a read-only
// parameter and one with an empty key.
struct SampleTree {
    // Declared before the tree so that it exists when the constructor hands it to the Limit editor
    // and is destroyed after that editor.
    QIntValidator validator{0, 100};
    ParamsTree tree;
    SampleTree()
    {
        // addSection steps into the new section and up() steps back out, so the chain's order
        // decides each path. Section keys, not captions, form the path: Port becomes
        // "Params.Ethernet.Port". The two up() calls after Deep leave Inner and then Gain, which
        // puts Top at the root. Ten parameters result, and tests below count on that number.
        tree.addSection("Ethernet", "Params", true)
            .addParam("Port", "Ethernet.Port", 4444, 0, 99999, 0)
            .addParam("IP", "Ethernet.IP", QString("10.0.0.7"), QString("000.000.000.000"))
            .addParam("Use DHCP", "Ethernet.UseDHCP", true, -1)
            .up()
            .addSection("Gain", "Gain", false)
            .addParam("Factor", "factor", 1.5, 0.0, 10.0, 3)
            .addParam("Mode", "mode", 1u, QStringList{"A", "B", "C"})
            .addParam("Limit", "limit", QString("42"), validator)
            .addParam("Serial", "serial", QString("O71"), QString()).readOnly()
            .addParam("Note", ParamsTree::DONT_SAVE, QString("n"), QString())
            .addSection("Inner", "In", false)
            .addParam("Deep", "deep", 3, 0, 10, 0)
            .up()
            .up()
            .addParam("Top", "top", 7, 0, 10, 0);
    }
};

} // namespace

TEST(ParamsTree, EditorKindsAndNames)
{
    ParamsTree tree;
    // The type of the value picks the editor, not the number of decimals: a float with 0 decimals
    // still gets a double spin box, and an int with 4 decimals an integer one. A parameter added
    // without a key uses its caption as the key, hence ".No key" below.
    tree.addParam("Float zero decimals", "f", QVariant(1.0f), 0, 10, 0)
        .addParam("Double", "d", QVariant(2.5), 0, 10, 2)
        .addParam("Int with decimals", "i", QVariant(3), 0, 10, 4)
        .addParam("No key", 1, 0, 10, 0)
        .addSection("Ethernet", "Params", true)
        .addParam("IP address  ", "Ethernet.IP", QString("1.2.3.4"), QString("000.000.000.000"))
        .up()
        .addSection("DSP", "Params", true)
        .addSection("DSP 1", "Params", false)
        .addParam("Enabled", "DSPs[0].Enabled", true, -1);

    EXPECT_NE(qobject_cast<QDoubleSpinBox*>(tree.findChild<QWidget*>(".f")), nullptr);
    EXPECT_NE(qobject_cast<QDoubleSpinBox*>(tree.findChild<QWidget*>(".d")), nullptr);
    auto* intBox = qobject_cast<QSpinBox*>(tree.findChild<QWidget*>(".i"));
    ASSERT_NE(intBox, nullptr);
    EXPECT_EQ(intBox->value(), 3);
    EXPECT_NE(qobject_cast<QSpinBox*>(tree.findChild<QWidget*>(".No key")), nullptr);
    EXPECT_NE(tree.findChild<QLineEdit*>("Params.Ethernet.IP"), nullptr);
    // Nested sections each add their key, even an equal one: DSP and DSP 1 both have "Params", so
    // the name starts with "Params.Params". The brackets and the dot inside the parameter's own
    // key are kept as they stand.
    EXPECT_NE(tree.findChild<QCheckBox*>("Params.Params.DSPs[0].Enabled"), nullptr);
    EXPECT_EQ(tree.findChild<QLineEdit*>("Params.Ethernet.IP")->text(), "1.2.3.4");

    // The hidden height row comes first; it holds a line edit in column 0.
    QTreeWidgetItem* height = tree.topLevelItem(0);
    // This hidden row shifts the visible ones: the first parameter or section a caller adds is
    // top-level item 1.
    EXPECT_TRUE(height->isHidden());
    EXPECT_NE(qobject_cast<QLineEdit*>(tree.itemWidget(height, 0)), nullptr);
    EXPECT_EQ(tree.itemWidget(height, 1), nullptr);
}

TEST(ParamsTree, NumericEditorsReportChangesByFullKey)
{
    ParamsTree tree;
    // The spy is attached before the first parameter is added, so it also catches the signals that
    // building an editor sends.
    QSignalSpy spy(&tree, &ParamsTree::valueChanged);
    tree.addSection("S", "Sec", true).addParam("N", "n", 5, 1, 999, 0);
    // Built before it is named: range (0 -> 1), then the value.
    ASSERT_EQ(spy.size(), 2);
    // A spin box starts at 0. Setting the range 1 to 999 moves it to 1, which is the first signal,
    // and setting the value 5 is the second. The editor has no object name yet, so the key sent
    // with them is empty.
    EXPECT_EQ(spy.at(0).at(0).toString(), "");
    EXPECT_EQ(spy.at(0).at(1).toInt(), 1);
    EXPECT_EQ(spy.at(1).at(1).toInt(), 5);
    spy.clear();

    // There was no up() after N, so D lands in the same section and is reached as "Sec.d". The
    // clear that follows drops the signals of its construction.
    tree.addParam("D", "d", 0.5, 0.0, 2.0, 2);
    spy.clear();
    // Three calls but two signals: a key that no editor has is passed over silently.
    tree.changeValue("Sec.n", 12);
    tree.changeValue("Sec.d", 1.25);
    tree.changeValue("Sec.missing", 3);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), "Sec.n");
    EXPECT_EQ(spy.at(0).at(1), QVariant(12));
    EXPECT_EQ(spy.at(1).at(0).toString(), "Sec.d");
    EXPECT_EQ(spy.at(1).at(1), QVariant(1.25));

    // Text, check and choice editors report nothing and changeValue leaves them.
    tree.addParam("T", "t", QString("x"), QString()).addParam("C", "c", false, -1);
    // Cleared after T and C are built, so that the count of 0 at the end covers the two
    // changeValue calls alone.
    spy.clear();
    tree.changeValue("Sec.t", "y");
    tree.changeValue("Sec.c", 1);
    EXPECT_EQ(tree.findChild<QLineEdit*>("Sec.t")->text(), "x");
    EXPECT_FALSE(tree.findChild<QCheckBox*>("Sec.c")->isChecked());
    EXPECT_EQ(spy.size(), 0);
}

TEST(ParamsTree, SavesEnabledKeyedEditorsAsText)
{
    SampleTree t;
    SimpleParamsSerializer store;
    t.tree.saveValues(store);
    // Eight of the ten parameters: the read-only Serial and Note with its empty key are left out.
    // A checked box is stored as "1", a choice as its index rather than its text, and 1.5 without
    // padding to the editor's three decimals. At the root the key stands alone, with no leading
    // dot.
    const QHash<QString, QString> expected = {
        {"Params.Ethernet.Port", "4444"},   {"Params.Ethernet.IP", "10.0.0.7"},
        {"Params.Ethernet.UseDHCP", "1"},   {"Gain.factor", "1.5"},
        {"Gain.mode", "1"},                 {"Gain.limit", "42"},
        {"Gain.In.deep", "3"},              {"top", "7"},
    };
    EXPECT_EQ(store.values(), expected);
}

TEST(ParamsTree, LoadsEveryEditorIncludingReadOnly)
{
    SampleTree t;
    RecordingSerializer store;
    store.store("Params.Ethernet.Port", "3.7");     // no integer: 0
    store.store("Params.Ethernet.UseDHCP", "abc");  // no number: unchecked
    store.store("Gain.factor", "2.25");
    // Mode has three entries with indexes 0 to 2, so 3 is just past the end and the initial index
    // 1 must survive.
    store.store("Gain.mode", "3");                  // out of range: kept
    store.store("Gain.serial", "O71-9");            // read-only still loaded
    store.store("Gain.In.deep", "9");
    t.tree.loadValues(store);

    EXPECT_EQ(editor<QSpinBox>(t.tree, "Params.Ethernet.Port")->value(), 0);
    EXPECT_EQ(editor<QLineEdit>(t.tree, "Params.Ethernet.IP")->text(), "10.0.0.7"); // missing: unchanged
    EXPECT_FALSE(editor<QCheckBox>(t.tree, "Params.Ethernet.UseDHCP")->isChecked());
    EXPECT_DOUBLE_EQ(editor<QDoubleSpinBox>(t.tree, "Gain.factor")->value(), 2.25);
    EXPECT_EQ(editor<QComboBox>(t.tree, "Gain.mode")->currentIndex(), 1);
    EXPECT_EQ(editor<QLineEdit>(t.tree, "Gain.serial")->text(), "O71-9");
    EXPECT_EQ(editor<QSpinBox>(t.tree, "Gain.In.deep")->value(), 9);
    // The empty-key parameter is offered to the store under its path alone.
    EXPECT_TRUE(store.requested.contains("Gain."));
    // One request for each of the ten parameters of SampleTree. Loading thus also asks for the
    // read-only and the empty-key editor, which saving leaves out.
    EXPECT_EQ(store.requested.size(), 10);

    SimpleParamsSerializer more;
    more.store("Gain.mode", "x");   // no number: first entry
    more.store("Params.Ethernet.UseDHCP", "1");
    t.tree.loadValues(more);
    EXPECT_EQ(editor<QComboBox>(t.tree, "Gain.mode")->currentIndex(), 0);
    EXPECT_TRUE(editor<QCheckBox>(t.tree, "Params.Ethernet.UseDHCP")->isChecked());
    more.store("Gain.mode", "-1");
    more.store("Params.Ethernet.UseDHCP", "0");
    // Moved to 2 first, because the load before left index 0. If -1 wrongly selected the first
    // entry, an unmoved box would not show it.
    editor<QComboBox>(t.tree, "Gain.mode")->setCurrentIndex(2);
    t.tree.loadValues(more);
    EXPECT_EQ(editor<QComboBox>(t.tree, "Gain.mode")->currentIndex(), 2);
    EXPECT_FALSE(editor<QCheckBox>(t.tree, "Params.Ethernet.UseDHCP")->isChecked());
}

TEST(ParamsTree, DisabledEditorIsNotSaved)
{
    SampleTree t;
    // The object name has the leading dot, while the check below looks for the stored key "top"
    // without it.
    editor<QSpinBox>(t.tree, ".top")->setEnabled(false);
    SimpleParamsSerializer store;
    t.tree.saveValues(store);
    EXPECT_FALSE(store.values().contains("top"));
    EXPECT_FALSE(store.values().contains("Gain.serial"));
}

TEST(ParamsTree, ValueByCaptionAndSection)
{
    ParamsTree tree;
    tree.addSection("DSP", "Params", true);
    // Each section holds a Position whose value equals its number, so the value found tells which
    // section answered: DSP 3 has key "DSPs[2].Position" and value 3. The up() in each round keeps
    // the three side by side under DSP.
    for (int k = 1; k <= 3; ++k) {
        tree.addSection(QString("DSP %1").arg(k), "Params", false)
            .addParam("Position", QString("DSPs[%1].Position").arg(k - 1), QVariant(float(k)), 1, 999, 2)
            .up();
    }
    tree.up().addSection("MB", "Params", true).addParam("Position", "position", QVariant(10.0f), 1, 999, 2).up();
    // A section captioned like a parameter, without an editor, is skipped.
    tree.addSection("Outer", true).addSection("Position", false).addParam("x", 1, 0, 5, 0).up().up();

    // An empty section name searches the whole tree and takes the first match in tree order, here
    // the one in DSP 1. The default -1 lies below the editors' minimum of 1, so it cannot be
    // mistaken for a found value.
    EXPECT_DOUBLE_EQ(tree.value("Position", "", -1.0).toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(tree.value("Position", "DSP 3", -1.0).toDouble(), 3.0);
    EXPECT_DOUBLE_EQ(tree.value("Position", "MB", -1.0).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(tree.value("Position", "DSP", -1.0).toDouble(), 1.0); // any depth
    EXPECT_DOUBLE_EQ(tree.value("Position", "Outer", -1.0).toDouble(), -1.0);
    EXPECT_DOUBLE_EQ(tree.value("position", "", -1.0).toDouble(), -1.0);   // captions only, case-sensitive
    EXPECT_FALSE(tree.getValue("Missing", "").isValid());
    EXPECT_FALSE(tree.getValue("DSP 1", "").isValid()); // a section has no editor
    EXPECT_EQ(tree.value("Missing", "", "dflt").toString(), "dflt");
}

TEST(ParamsTree, ExpansionStateWrittenAndRead)
{
    ParamsTree tree;
    // asSection turns the parameter just added, p, into the current section, so q becomes its
    // child and the next up() leaves p. Two top-level sections share the caption A to test lookups
    // by caption, and B and Empty have no children.
    tree.addSection("A", true)
        .addParam("p", 1, 0, 5, 0).asSection(false).addParam("q", 1, 0, 5, 0).up()
        .addSection("B", false).up()
        .up()
        .addSection("A", false).addParam("r", 1, 0, 5, 0).up()
        .addSection("Empty", true).up();

    QList<ParamsTree::nodes> nodes;
    // An old entry in the list shows that writeNodes replaces the contents instead of appending.
    nodes.append({"stale", 1});
    tree.writeNodes(nodes);
    // Only items with children, in walk order; the empty section is not listed.
    ASSERT_EQ(nodes.size(), 3);
    EXPECT_EQ(nodes[0].name, "A");
    EXPECT_EQ(nodes[0].expand, 1);
    EXPECT_EQ(nodes[1].name, "p");
    EXPECT_EQ(nodes[1].expand, 0);
    EXPECT_EQ(nodes[2].name, "A");
    EXPECT_EQ(nodes[2].expand, 0);

    // Every entry of a caption goes to the first item with that caption;
    // a later entry overrides an earlier one; unknown names change nothing.
    tree.readNodes({{"p", 1}, {"A", 0}, {"nothing", 1}, {"A", 1}});
    QList<ParamsTree::nodes> after;
    tree.writeNodes(after);
    // The second entry for A wins on the first A, which ends expanded. The second A keeps its 0,
    // since entries for its caption do not reach it.
    EXPECT_EQ(after[0].expand, 1);
    EXPECT_EQ(after[1].expand, 1);
    EXPECT_EQ(after[2].expand, 0);
    tree.readNodes({{"A", 0}});
    tree.writeNodes(after);
    EXPECT_EQ(after[0].expand, 0);
}

TEST(ParamsTree, RootParametersAndBuilderEdges)
{
    ParamsTree tree;
    tree.up().readOnly(); // nothing to act on
    // The single item is the hidden height row, which exists before anything is added.
    EXPECT_EQ(tree.topLevelItemCount(), 1);

    // Gain takes its caption as key. First and Second both have the empty key, so they share the
    // object name "." and differ by caption alone.
    tree.addParam("Gain", 1, 0, 9, 0)
        .addParam("First", ParamsTree::DONT_SAVE, 1, 0, 9, 0)
        .addParam("Second", ParamsTree::DONT_SAVE, 2, 0, 9, 0);
    EXPECT_NE(tree.findChild<QSpinBox*>(".Gain"), nullptr);
    // With two editors of the same name, the first one added takes the change.
    tree.changeValue(".", 5);
    EXPECT_EQ(tree.value("First", "", -1).toInt(), 5);
    EXPECT_EQ(tree.value("Second", "", -1).toInt(), 2);
    SimpleParamsSerializer store;
    tree.saveValues(store);
    EXPECT_EQ(store.values(), (QHash<QString, QString>{{"Gain", "1"}}));

    // asSection at the root takes the last top-level item.
    tree.asSection(false).addParam("Child", 3, 0, 9, 0);
    // Item 0 is the hidden row, followed by Gain, First and Second, so Second is item 3 and has
    // become the section.
    EXPECT_EQ(tree.topLevelItem(3)->childCount(), 1);
    EXPECT_NE(tree.findChild<QSpinBox*>(".Child"), nullptr); // the section's key is empty
}

TEST(ParamsTree, ExclusiveGroupsRowHeightAndClear)
{
    ParamsTree tree;
    // The last argument is the group: boxes with the same number exclude each other, and -1 leaves
    // a box on its own. Checking Two therefore clears One but not Free.
    tree.addParam("One", true, 1).addParam("Two", false, 1).addParam("Free", true, -1);
    auto* one = tree.findChild<QCheckBox*>(".One");
    auto* two = tree.findChild<QCheckBox*>(".Two");
    two->setChecked(true);
    EXPECT_FALSE(one->isChecked());
    EXPECT_TRUE(tree.findChild<QCheckBox*>(".Free")->isChecked());
    EXPECT_GT(tree.rowHeight(), 0);

    // clear puts the hidden row back, but the row height stays 0 until a parameter is added again.
    tree.clear();
    EXPECT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_TRUE(tree.topLevelItem(0)->isHidden());
    EXPECT_EQ(tree.rowHeight(), 0);
    // Both are added checked into group 1. The later one wins, so Again ends unchecked.
    tree.addParam("Again", true, 1).addParam("Other", true, 1);
    // A fresh group after clear: the old boxes are gone, the new ones exclusive.
    EXPECT_FALSE(tree.findChild<QCheckBox*>(".Again")->isChecked());
    EXPECT_GT(tree.rowHeight(), 0);
    // The current section is the root again.
    tree.addSection("S", true);
    // Items 0 to 2 are the hidden row, Again and Other. Finding S at index 3 shows that it went to
    // the root.
    EXPECT_EQ(tree.topLevelItem(3)->text(0), "S");
}
