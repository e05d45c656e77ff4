#pragma once
// The audit window: every supplier and receiving bill whose stored figures
// differ from their recalculation, found by the audit's one read pass on a
// connection of the window's own (AuditSession) and a thread of its own, so
// that the main window stays alive and its commands keep their connection.
// The items are listed largest difference first; the cells of the selected
// one below, before -> after; "調整選取" recalculates and stores the
// selected items through the run engine, journaled, then audits again. Esc
// stops the audit or the repair between two items.

#include "run/AuditSummary.h"
#include "run/Engine.h"
#include "ui/DataText.h"

#include <QWidget>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QTimer;

namespace tallyfix::ui {

class AuditSession;

class AuditWindow : public QWidget {
    Q_OBJECT

public:
    // settingsFolder: where the main window's connection found its settings
    // files; dataText: the data's encoding, as the main window shows it.
    AuditWindow(std::string settingsFolder, DataText dataText, QWidget* parent = nullptr);
    // Stops the work under way after its current item and waits for it.
    ~AuditWindow() override;

    // Starts an audit (none while work runs).
    void runAudit();
    // Repairs the selected items, then audits again.
    void repairSelected();

    // What the list shows, in the audit's order (the list may sort it).
    const std::vector<run::ItemSummary>& items() const noexcept { return m_items; }
    bool busy() const noexcept { return m_worker.joinable(); }
    QTableView* itemList() const noexcept { return m_itemList; }
    QTableView* cellList() const noexcept { return m_cellList; }
    QPushButton* repairButton() const noexcept { return m_repair; }
    QLabel* statusLine() const noexcept { return m_status; }
    // The journal run of the last repair; 0 with the journal off.
    int64_t lastRepairRun() const noexcept;

signals:
    // An audit or a repair has ended, however it ended (its error shown).
    void workEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class RepairObserver;

    void createControls();
    void setKeyboardOrder();
    void restoreLayout();
    void saveLayout() const;
    // Runs the work on the window's thread of its own; `done` follows on
    // the window's thread, then the error, if any, in the usual box.
    void startWork(const QString& title, std::function<void()> work, std::function<void()> done);
    void workFinished();
    void showProgress();
    void showItems(std::vector<run::ItemSummary> items, bool stopped);
    void showCells();
    std::vector<run::Engine::ListedKey> selectedItems() const;
    AuditSession& session();

    std::string m_settingsFolder;
    DataText m_dataText;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_audit = nullptr;
    QPushButton* m_repair = nullptr;
    QTableView* m_itemList = nullptr;
    QTableView* m_cellList = nullptr;
    QStandardItemModel* m_itemModel = nullptr;
    QStandardItemModel* m_cellModel = nullptr;
    QTimer* m_progressTimer = nullptr;
    std::vector<run::ItemSummary> m_items;

    // The work's state, shared with its thread.
    std::unique_ptr<AuditSession> m_session;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_done{0};
    std::atomic<size_t> m_expected{0};
    QString m_title;
    std::function<void()> m_afterWork;
    std::exception_ptr m_workError;
    bool m_closeAfterWork = false;
    std::thread m_worker;
};

} // namespace tallyfix::ui
