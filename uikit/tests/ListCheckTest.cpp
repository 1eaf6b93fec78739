/*
 * Exercises the check-list model: accessors at out-of-range indexes, moving rows and the modified
 * flag, ticking by click, sorting and stepwise dragging. ThreeRows expects AddItem to return each
 * new row's index, and Texts reads the row order back through Item(i)->text.
 */
#include "uikit/ListCheckModel.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

CListCheckModel ThreeRows() {
    CListCheckModel m;
    EXPECT_EQ(m.AddItem("AES", 2, true, 0x77DD33), 0);
    EXPECT_EQ(m.AddItem("Twofish", 0, false), 1);
    // The last argument makes this the disabled row that the click checks rely on.
    EXPECT_EQ(m.AddItem("Blowfish", 1, true, 0, true), 2);
    return m;
}

std::vector<std::string> Texts(const CListCheckModel& m) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(m.Count()));
    for (int i = 0; i < m.Count(); ++i)
        out.push_back(m.Item(i)->text);
    return out;
}

TEST(ListCheck, AccessorsTickingAndMoving) {
    CListCheckModel m = ThreeRows();
    EXPECT_TRUE(m.GetCheck(0));
    EXPECT_EQ(m.GetItemValue(2), 1);
    EXPECT_EQ(m.GetItemColor(0), 0x77DD33u);
    EXPECT_FALSE(m.GetCheck(7));
    EXPECT_EQ(m.GetItemValue(-1), 0);
    // Out-of-range setters change nothing and leave the modified flag clear.
    m.SetItemColor(9, 1); // ignored
    EXPECT_FALSE(m.IsModified());

    // The ends do nothing and leave the modified flag as it was.
    EXPECT_FALSE(m.MoveUp(0));
    EXPECT_FALSE(m.MoveDown(2));
    EXPECT_FALSE(m.MoveUp(5));
    EXPECT_FALSE(m.IsModified());
    EXPECT_TRUE(m.MoveDown(0));
    EXPECT_EQ(Texts(m), (std::vector<std::string>{"Twofish", "AES", "Blowfish"}));
    EXPECT_TRUE(m.IsModified());
    m.ResetModified();

    // Only a click in the check column of an enabled row ticks it.
    EXPECT_FALSE(m.ClickAt(0, 25));
    EXPECT_FALSE(m.ClickAt(2, 5)); // disabled
    EXPECT_TRUE(m.GetCheck(2));
    EXPECT_FALSE(m.IsModified());
    // Row 0 is now the unticked Twofish; x = 19 lies in the check column, while x = 25 did not.
    EXPECT_TRUE(m.ClickAt(0, 19));
    EXPECT_TRUE(m.GetCheck(0));
    EXPECT_TRUE(m.IsModified());

    m.SortItems();
    EXPECT_EQ(Texts(m), (std::vector<std::string>{"Twofish", "Blowfish", "AES"}));
}

TEST(ListCheck, DraggingMovesOnePlaceAtATime) {
    CListCheckModel m;
    for (const char* t : {"a", "b", "c", "d"})
        m.AddItem(t, 0, false);
    int dragged = 0;
    // Each step moves the row one place towards 3 and returns its new index: 0, 1, 2, 3, then 3
    // again once it has arrived.
    dragged = m.DragStep(dragged, 3);
    EXPECT_EQ(dragged, 1);
    dragged = m.DragStep(dragged, 3);
    dragged = m.DragStep(dragged, 3);
    EXPECT_EQ(dragged, 3);
    EXPECT_EQ(m.DragStep(dragged, 3), 3);
    EXPECT_EQ(Texts(m), (std::vector<std::string>{"b", "c", "d", "a"}));
    EXPECT_EQ(m.DragStep(3, 0), 2);

    CListCheckModel fixed;
    fixed.AddItem("x", 0, false);
    fixed.AddItem("y", 0, false);
    fixed.DisableReordering();
    EXPECT_EQ(fixed.DragStep(0, 1), 0);
    EXPECT_FALSE(fixed.IsModified());
}

} // namespace
} // namespace krel
