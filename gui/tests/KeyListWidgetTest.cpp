// The key list as a widget: rows and headers from its model, header clicks, keys, and keyring
// updates from other threads reaching it through the event loop.

#include "GuiTestSupport.h"
#include "QtTestApp.h"
#include "TextContrast.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/keylist/KrelView.h"
#include "gui/shared/GuiIds.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTest>
#include <thread>

namespace krel {
namespace {

using namespace std::chrono_literals;

class ScriptedUi : public CKrelViewUi {
public:
    CMessageBoxes& Boxes() override { return boxes; }
    bool ChangePassword(CAbstractAsymKey&) override { return false; }
    std::optional<std::string> AskPassword(const CAbstractAsymKey&) override {
        return std::nullopt;
    }
    std::optional<std::string> AskExportPath(const std::string&) override { return std::nullopt; }
    bool EditProperties(CAbstractAsymKey&, bool) override { return false; }
    test::ScriptedBoxes boxes;
};

class KeyListWidget : public test::KeyringFixture {
protected:
    void SetUp() override {
        test::TestApp();
        m_view = std::make_unique<CKrelView>(m_keyring, nullptr, &m_ui);
        (void)m_view->InitialUpdate(false, false);
        m_view->resize(900, 200);
    }
    template <typename Condition>
    static bool Until(Condition condition, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // The width a cell's text and image need.
    int ContentWidth(int row, int position) const {
        QStyleOptionViewItem option;
        option.initFrom(m_view.get());
        option.font = m_view->font();
        option.decorationSize = m_view->iconSize();
        const QModelIndex index = m_view->model()->index(row, position);
        return m_view->itemDelegateForIndex(index)->sizeHint(option, index).width();
    }
    QString Cell(int row, int position) const {
        return m_view->model()->index(row, position).data().toString();
    }

    ScriptedUi m_ui;
    std::unique_ptr<CKrelView> m_view;
};

TEST_F(KeyListWidget, HeadersRowsAndSorting) {
    auto mine = OwnKey("mine", "pw", "rsa1024", 1300000000);
    mine->Properties().SetUInt(keyattr::kDefault, 1);
    auto bob = PeerKey("bob@example.org", "Bob", "rsa1024", 1400000000);
    Add(*mine);
    Add(*bob);
    ASSERT_TRUE(Until([&] { return m_view->model()->rowCount() == 2; }));
    QAbstractItemModel* items = m_view->model();
    QStringList headers;
    for (int i = 0; i < items->columnCount(); ++i)
        headers << items->headerData(i, Qt::Horizontal).toString();
    EXPECT_EQ(headers.join(","), "Name,Date,State,Cipher,Size,SHA-1 Hash,Key ID");
    EXPECT_EQ(Cell(0, 0), "mine <me@example.org>");
    EXPECT_TRUE(items->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(items->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(Cell(1, 2), "Stored");

    // The Date header: the newest first, then the other way round.
    emit m_view->header()->sectionClicked(1);
    EXPECT_EQ(Cell(0, 0), "Bob <bob@example.org>");
    emit m_view->header()->sectionClicked(1);
    EXPECT_EQ(Cell(0, 0), "mine <me@example.org>");

    // A column from the menu command appears at its place.
    EXPECT_TRUE(m_view->Model().OnCommand(kCmdColumnSha512));
    EXPECT_EQ(items->headerData(items->columnCount() - 1, Qt::Horizontal).toString(),
              "SHA-512 Hash");
    EXPECT_TRUE(m_view->Model().OnCommand(kCmdColumnDate));
    EXPECT_EQ(items->headerData(1, Qt::Horizontal).toString(), "State");
}

// The first key of an empty list: every column, sized to its header while the list was
// empty, takes the width of its text, and keeps it when later rows come and go.
TEST_F(KeyListWidget, AFirstKeyIsFullyVisible) {
    m_keyring.RefreshViews(&m_view->Model()); // the list sized while empty, as at start-up
    m_view->show();
    QCoreApplication::processEvents();
    auto mine = OwnKey("A key pair with a rather long name", "pw");
    Add(*mine);
    ASSERT_TRUE(Until([&] { return m_view->model()->rowCount() == 1; }));
    QCoreApplication::processEvents();
    const auto fullyVisible = [&] {
        for (int section = 0; section < m_view->model()->columnCount(); ++section) {
            const QString header = m_view->model()->headerData(section, Qt::Horizontal).toString();
            EXPECT_GE(m_view->columnWidth(section), ContentWidth(0, section))
                << header.toStdString() << ": " << Cell(0, section).toStdString();
            EXPECT_GE(m_view->columnWidth(section), m_view->header()->sectionSizeHint(section))
                << header.toStdString();
        }
    };
    fullyVisible();
    // A width the user chose stays while rows change.
    m_view->setColumnWidth(0, 400);
    auto bob = PeerKey("bob@example.org", "Bob");
    Add(*bob);
    ASSERT_TRUE(Until([&] { return m_view->model()->rowCount() == 2; }));
    EXPECT_EQ(m_view->columnWidth(0), 400);
}

// A selected row reads well, with the focus or without: its text stands out at least 4.5:1, a
// dimmed key's (grey on purpose) at least as well as when it is not selected.
TEST_F(KeyListWidget, TheSelectedRowIsReadableWithAndWithoutTheFocus) {
    auto bob = PeerKey("bob@example.org", "Bob", "rsa1024", 300);
    auto mine = OwnKey("mine", "pw", "rsa1024", 100); // closed: dimmed
    Add(*bob);
    Add(*mine);
    ASSERT_TRUE(Until([&] { return m_view->model()->rowCount() == 2; }));
    m_view->show();
    const auto contrast = [&](int row, int position) {
        const QImage picture = m_view->viewport()->grab().toImage();
        QRect cell = m_view->visualRect(m_view->model()->index(row, position));
        if (position == 0)
            cell.setLeft(cell.left() + m_view->iconSize().width() + 4); // the text, not the image
        return test::TextContrast(picture, cell);
    };
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(Cell(row, 0).toStdString());
        const bool dimmed = m_view->Model().RowAt(static_cast<size_t>(row)).dimmed;
        for (const int position : {0, 2}) { // the name and the state
            m_view->SelectRow(1 - row);
            const double unselected = contrast(row, position);
            m_view->SelectRow(row);
            for (const bool focused : {false, true}) {
                SCOPED_TRACE(focused ? "with the focus" : "without the focus");
                if (focused) {
                    QApplication::setActiveWindow(m_view.get());
                    m_view->setFocus();
                } else {
                    m_view->clearFocus();
                }
                EXPECT_GE(contrast(row, position), dimmed ? unselected : 4.5) << position;
            }
        }
    }
}

TEST_F(KeyListWidget, TheSelectionFollowsItsKeyAndDeleteAsks) {
    auto a = PeerKey("a@example.org", "Anna", "rsa1024", 100);
    auto b = PeerKey("b@example.org", "Bert", "rsa1024", 300);
    Add(*a);
    Add(*b);
    ASSERT_TRUE(Until([&] { return m_view->model()->rowCount() == 2; }));
    m_view->SelectRow(1);
    EXPECT_EQ(m_view->SelectedKey()->GetName(), "Bert");
    emit m_view->header()->sectionClicked(1); // by date: Bert moves to the top
    EXPECT_EQ(m_view->SelectedKey()->GetName(), "Bert");
    EXPECT_EQ(m_view->selectionModel()->selectedRows().front().row(), 0);

    m_view->show();
    m_view->setFocus();
    m_ui.boxes.answers = {true};
    QTest::keyClick(m_view.get(), Qt::Key_Delete);
    ASSERT_EQ(m_ui.boxes.shown.size(), 1u);
    EXPECT_EQ(m_ui.boxes.shown[0].text, Text(kTextDeletePublicKey));
    ASSERT_TRUE(Until([&] { return m_view->model()->rowCount() == 1; }));
    EXPECT_EQ(Cell(0, 0), "Anna <a@example.org>");
    EXPECT_EQ(m_view->SelectedKey(), nullptr);
}

TEST_F(KeyListWidget, UpdatesFromAWorkerArriveThroughTheEventLoop) {
    auto mine = OwnKey("mine", "pw");
    Add(*mine);
    ASSERT_TRUE(Until([&] { return m_view->model()->rowCount() == 1; }));
    EXPECT_TRUE(m_view->Model().RowAt(0).dimmed); // closed
    std::thread worker([&] { EXPECT_EQ(m_keyring.Login("pw", mine.get(), false), kLoginOpened); });
    worker.join();
    // Only the GUI thread changes the rows: the open key shows once the events ran.
    ASSERT_TRUE(Until([&] { return m_view->Model().RowAt(0).key->IsOpen(); }));
    EXPECT_FALSE(m_view->Model().RowAt(0).dimmed);
    // A view that goes stops its updates at once.
    m_view.reset();
    std::thread later([&] { EXPECT_TRUE(m_keyring.CloseKey(*mine)); });
    later.join();
    QCoreApplication::processEvents();
}

TEST(KeyListFilters, FileDialogFilter) {
    EXPECT_EQ(QtFileFilter("Krel Keys Files (*.kkf)|*.kkf|All Files (*.*)|*.*||"),
              "Krel Keys Files (*.kkf);;All Files (*.*)");
    EXPECT_EQ(QtFileFilter(""), "");
    EXPECT_EQ(QtFileFilter("Only (*.x)|*.x"), "Only (*.x)");
}

} // namespace
} // namespace krel
