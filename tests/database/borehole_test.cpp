// The in-memory borehole model: ordering, conflicts, depth lookup, series.

#include <gtest/gtest.h>

#include <cmath>

#include "database/borehole.h"

namespace {

BoreholeCore core(float from, float to)
{
    BoreholeCore c;
    c.setDepthFrom(from);
    c.setDepthTo(to);
    return c;
}

// Derives the activities and spectrum ids from k, so a test can tell from one number which point
// it got back. With k = 2 the activities are 2, 3, 4, 5 and the spectrum ids are 2, 3, 0.
BoreholeCoreMeas point(float pos, float k)
{
    BoreholeCoreMeas m;
    m.setMeasPos(pos);
    float act[4] = {k, k + 1, k + 2, k + 3};
    m.setActivity(act);
    int ids[3] = {int(k), int(k) + 1, 0};
    m.setSpectIdx(ids);
    return m;
}

// Reduces the borehole to its depth pairs in list order, so that one comparison checks the number
// of cores, their order and their bounds together.
std::vector<std::pair<float, float>> spans(const Borehole& b)
{
    std::vector<std::pair<float, float>> out;
    for (const BoreholeCore& c : b.boreholeCores())
        out.emplace_back(c.getDepthFrom(), c.getDepthTo());
    return out;
}

} // namespace

TEST(BoreholeModel, AddCoreOrdersNestsAndRefusesOverlaps)
{
    struct Case {
        const char* what;
        float from, to;
        bool accepted;
        int index; // insert position when accepted, conflict index otherwise
    };
    // Each case meets the stored cores 0 to 1 and 2 to 3. Touching at a bound is no overlap, and a
    // core may share one bound with the core it lies in, but not both. The conflict index names
    // the first stored core in the way: 1.5 to 2.5 covers the start of the second and gives 1,
    // while -1 to 4 covers both and gives 0.
    const Case cases[] = {
        {"fills the gap", 1, 2, true, 1},
        {"overlaps the end of the first", 0.5f, 1.5f, false, 0},
        {"overlaps the start of the second", 1.5f, 2.5f, false, 1},
        {"repeats the first", 0, 1, false, 0},
        {"lies inside the first", 0.2f, 0.8f, true, 1},
        {"shares the first's start, inside it", 0, 0.5f, true, 1},
        {"shares the first's end, inside it", 0.5f, 1, true, 1},
        {"a point inside the last", 2.5f, 2.5f, true, 2},
        {"covers the second", 1.5f, 3.5f, false, 1},
        {"covers both", -1, 4, false, 0},
        {"ends where the first starts", -1, 0, true, 0},
        {"starts where the last ends", 3, 4, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh borehole for each case, since an accepted core would stay in the list and shift
        // the indices the next case expects.
        Borehole b;
        ASSERT_TRUE(b.addCore(core(0, 1), nullptr));
        ASSERT_TRUE(b.addCore(core(2, 3), nullptr));
        // No index can be -7, so the value shows whether addCore wrote to the pointer. It must do
        // so on a refusal and leave it alone on success.
        int conflict = -7;
        EXPECT_EQ(b.addCore(core(c.from, c.to), &conflict), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(conflict, -7);
            ASSERT_EQ(b.boreholeCores().size(), 3);
            EXPECT_EQ(b.getBoreholeCoreAt(c.index)->getDepthFrom(), c.from);
            // The last core is the one placed most recently, not the deepest. After 1 to 2 fills
            // the gap it stands at index 1 and is the last core, although 2 to 3 follows it.
            EXPECT_EQ(b.getLastBoreCore(), b.getBoreholeCoreAt(c.index));
        } else {
            EXPECT_EQ(conflict, c.index);
            EXPECT_EQ(spans(b), (std::vector<std::pair<float, float>> {{0, 1}, {2, 3}}));
            EXPECT_EQ(b.getLastBoreCore()->getDepthFrom(), 2) << "the last core is unchanged";
            EXPECT_FALSE(b.addCore(core(c.from, c.to), nullptr)) << "refused without an index pointer too";
        }
    }
}

TEST(BoreholeModel, CoresWithinCoresFollowTheirOuterCore)
{
    // A part of a core measured again, and a part of that part: each goes
    // behind the core it lies in and before the next core.
    Borehole b;
    ASSERT_TRUE(b.addCore(core(0, 1), nullptr));
    ASSERT_TRUE(b.addCore(core(1, 2), nullptr));
    ASSERT_TRUE(b.addCore(core(0.2f, 0.8f), nullptr));
    ASSERT_TRUE(b.addCore(core(0.3f, 0.5f), nullptr));
    EXPECT_EQ(spans(b), (std::vector<std::pair<float, float>> {{0, 1}, {0.2f, 0.8f}, {0.3f, 0.5f}, {1, 2}}));
    EXPECT_EQ(b.getLastBoreCore(), b.getBoreholeCoreAt(2));

    // Crossing the end of a nested core is still a conflict, at that core.
    int conflict = -1;
    // 0.6 to 0.9 fits inside 0 to 1 but runs past the end of 0.2 to 0.8. The conflict is therefore
    // reported at the nested core, index 1, and not at the outer one.
    EXPECT_FALSE(b.addCore(core(0.6f, 0.9f), &conflict));
    EXPECT_EQ(conflict, 1);
    // A core around a stored one is refused: it would cover its start.
    EXPECT_FALSE(b.addCore(core(0.1f, 0.9f), &conflict));
    EXPECT_EQ(conflict, 1);
}

TEST(BoreholeModel, LastCoreFollowsItsCore)
{
    Borehole b;
    EXPECT_EQ(b.getLastBoreCore(), nullptr);
    EXPECT_TRUE(b.isEmpty());
    ASSERT_TRUE(b.addCore(core(0, 1), nullptr));
    ASSERT_TRUE(b.addCore(core(5, 6), nullptr));
    ASSERT_TRUE(b.addCore(core(2, 3), nullptr)); // placed at index 1, the last core
    ASSERT_EQ(b.getLastBoreCore(), b.getBoreholeCoreAt(1));

    // Removing a core before it moves it one place forward, still named.
    ASSERT_TRUE(b.deleteCore(0));
    // The last core has to follow its core when the indices shift: 2 to 3 moves from index 1 to 0,
    // and a remembered index 1 would now name 5 to 6.
    ASSERT_NE(b.getLastBoreCore(), nullptr);
    EXPECT_EQ(b.getLastBoreCore()->getDepthFrom(), 2);
    EXPECT_EQ(b.getLastBoreCore(), b.getBoreholeCoreAt(0));
    // Removing a core after it changes nothing.
    ASSERT_TRUE(b.deleteCore(1));
    EXPECT_EQ(b.getLastBoreCore()->getDepthFrom(), 2);
    // Removing it leaves none until the next placement.
    ASSERT_TRUE(b.deleteCore(0));
    EXPECT_EQ(b.getLastBoreCore(), nullptr);
    EXPECT_FALSE(b.deleteCore(0));
    EXPECT_FALSE(b.deleteCore(-1));

    // Gives the borehole a core, a name and a depth first, so that the checks after clear() can
    // see each of them go back to its default.
    ASSERT_TRUE(b.addCore(core(7, 8), nullptr));
    b.setName("BH");
    b.setDepthFrom(1);
    b.clear();
    EXPECT_EQ(b.getLastBoreCore(), nullptr);
    EXPECT_TRUE(b.getName().isEmpty());
    EXPECT_EQ(b.getDepthFrom(), 0);
    EXPECT_EQ(b.getBoreholeCoreAt(-1), nullptr);
    EXPECT_EQ(b.getBoreholeCoreAt(0), nullptr);
}

TEST(BoreholeModel, PointsOfACore)
{
    BoreholeCore c = core(12, 13);
    EXPECT_EQ(c.getLastBoreCoreMeas(), nullptr);
    c.addMeas(point(0.25f, 1));
    c.addMeas(point(0.5f, 2));
    ASSERT_NE(c.getLastBoreCoreMeas(), nullptr);
    EXPECT_EQ(c.getLastBoreCoreMeas()->getMeasPos(), 0.5f);

    float act[4];
    c.getLastBoreCoreMeas()->getActivity(act);
    EXPECT_EQ(act[3], 5);

    c.clear();
    EXPECT_EQ(c.getLastBoreCoreMeas(), nullptr);
    EXPECT_EQ(c.getDepthTo(), 13) << "clearing the points keeps the depths";
}

TEST(BoreholeModel, MeasAtDepthFindsNearestWithinFourCentimetres)
{
    BoreholeCore c = core(12, 13);
    c.addMeas(point(0.25f, 1));
    c.addMeas(point(0.5f, 2));
    // 12.25 has an exact binary form, so the float and double depths agree. The offsets stay 1 mm
    // to either side of the 4 cm limit, which keeps rounding at the limit itself out of the
    // result.
    const double at = 12.25f; // the point's absolute depth in single precision
    for (double delta : {0.0, 0.039, -0.039}) {
        QSharedPointer<BoreholeCoreMeas> m = c.getMeasAtDepth(at + delta);
        // The point comes back with its absolute depth, 12 + 0.25 = 12.25, while the stored
        // position stays relative to the core. Otherwise the next round of the loop would not find
        // it at the same depth.
        EXPECT_FLOAT_EQ(m->getMeasPos(), 12.25f) << delta;
        int ids[3];
        m->getSpectIdx(ids);
        EXPECT_EQ(ids[0], 1) << delta;
    }
    for (double delta : {0.041, -0.041}) {
        QSharedPointer<BoreholeCoreMeas> m = c.getMeasAtDepth(at + delta);
        // A miss gives a default point and not a null pointer, so a caller has to compare with
        // BoreholeCoreMeas() to notice it.
        EXPECT_EQ(*m, BoreholeCoreMeas()) << delta;
    }
    // Two points within reach: the later one in the list wins.
    c.addMeas(point(0.27f, 9));
    int ids[3];
    c.getMeasAtDepth(12.26).data()->getSpectIdx(ids);
    EXPECT_EQ(ids[0], 9);
}

TEST(BoreholeModel, RawDataBreaksBetweenCoresThatDoNotTouch)
{
    QList<double> d, k, u, th, api;
    Borehole empty;
    d << 1;
    // The 1 left in d shows that getRawData empties the lists it is given before filling them,
    // even when the borehole has no cores.
    empty.getRawData(d, k, u, th, api);
    EXPECT_TRUE(d.isEmpty() && k.isEmpty() && api.isEmpty());

    BoreholeCore a = core(0, 1), b = core(2, 3), touching = core(1, 2);
    a.addMeas(point(0.25f, 1));
    a.addMeas(point(0.75f, 2));
    b.addMeas(point(0.25f, 3));
    b.addMeas(point(0.75f, 4));
    touching.addMeas(point(0.5f, 5));

    Borehole gap;
    gap.addCore(b, nullptr);
    gap.addCore(a, nullptr);
    gap.getRawData(d, k, u, th, api);
    // The cores were added deepest first, yet the series runs downwards. Because 1 and 2 do not
    // touch, an extra entry is put in at the end depth of the upper core, 1, with NaN in the four
    // value lists. Four points thus give five entries.
    EXPECT_EQ(d, (QList<double> {0.25, 0.75, 1, 2.25, 2.75}));
    ASSERT_EQ(k.size(), 5);
    EXPECT_EQ(k[0], 1);
    EXPECT_EQ(api[4], 7);
    for (const QList<double>* l : {&k, &u, &th, &api}) {
        ASSERT_EQ(l->size(), 5);
        EXPECT_TRUE(std::isnan(l->at(2)));
    }

    Borehole joined;
    joined.addCore(a, nullptr);
    joined.addCore(touching, nullptr);
    joined.getRawData(d, k, u, th, api);
    EXPECT_EQ(d, (QList<double> {0.25, 0.75, 1.5}));
    // Cores that touch at 1 get no break entry. Thorium is the third activity, k + 2, so the
    // points made with k = 1, 2 and 5 give 3, 4 and 7.
    EXPECT_EQ(th, (QList<double> {3, 4, 7}));
}
