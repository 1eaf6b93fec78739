#pragma once

// The connections window's tree (inside the main window's "Active connections" bar): a thin
// QTreeWidget over CConTreeModel. The main window hands it the conversations' snapshots that
// the glue delivers on the GUI thread (OnSessionUpdated, OnSessionRemoved); the context menu of
// a two-party conversation's participant closes the conversation through the core's command.

#include "gui/connections/ConTreeModel.h"

#include <QPixmap>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <map>

namespace krel {

class CConTree : public QTreeWidget, private CConTreeModel::Observer {
    Q_OBJECT
public:
    explicit CConTree(QWidget* parent = nullptr);
    ~CConTree() override;

    // Builds the image list, the three roots and (above 15 bits per pixel) the background
    // logo: the file named by LogoConnectionWindow, else bitmap 538.
    void SetUp();

    void UpdateSession(const SessionSnapshot& session);
    void RemoveSession(uint64_t sessionId);
    // Whether any conversation is shown; safe from any thread.
    [[nodiscard]] bool HasSessions() const { return m_model.HasSessions(); }

    [[nodiscard]] const CConTreeModel& Model() const { return m_model; }
    // The tree item of a model node, or null.
    [[nodiscard]] QTreeWidgetItem* ItemOf(int nodeId) const;
    [[nodiscard]] int NodeOf(const QTreeWidgetItem* item) const;

    // "Close session" on the selected item (nothing without a selection). The conversation is
    // closed by the core (CCoreCommands::CloseSession) unless another receiver is set.
    void CloseSelectedSession();
    void SetCloseSession(std::function<void(uint64_t sessionId)> close) {
        m_close = std::move(close);
    }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void OnInserted(const CConTreeModel::Node& node) override;
    void OnRemoved(int id) override;
    void OnExpanded(int id) override;
    [[nodiscard]] QIcon Image(int index) const;

    CConTreeModel m_model;
    std::map<int, QTreeWidgetItem*> m_items;
    QPixmap m_images;
    QPixmap m_logo;
    int m_depth = 32;
    std::function<void(uint64_t)> m_close;
};

} // namespace krel
