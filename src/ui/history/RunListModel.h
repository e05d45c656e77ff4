#pragma once
// The runs of one database in the change journal, newest first, read a
// page at a time as the view shows them: 編號, 開始, 結束, 帳號, 程式, 指令,
// 項目, 儲存格 (the values it changed), 結果.

#include "journal/Journal.h"
#include "ui/DataText.h"
#include "ui/history/PageCache.h"

#include <QAbstractTableModel>

namespace tallyfix::ui {

class RunListModel : public QAbstractTableModel {
public:
    enum Column { Id, Started, Ended, Account, Program, Command, Item, Cells, Outcome, ColumnCount };

    // `journal` and `text` outlive the model; `query` names the database
    // and, when given, the command and outcome listed.
    RunListModel(journal::Journal& journal, const DataText& text, journal::RunQuery query,
                 QObject* parent = nullptr);

    // Lists the runs of one command and one outcome (empty: any), from the newest.
    void setFilter(const std::string& command, const std::string& outcome);
    // Reads the journal again (a run was added or has ended).
    void reload();

    // The run shown at `row`, or nullptr; the row of run `id`, or -1 when
    // the list does not hold it.
    const journal::RunSummary* runAt(int row) const;
    int rowOf(int64_t id) const;

    int64_t pagesRead() const noexcept { return m_pages.pagesRead(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString cellText(const journal::RunSummary& run, int column) const;

    journal::Journal& m_journal;
    const DataText& m_text;
    journal::RunQuery m_query;
    int64_t m_count = 0;
    // Read when shown: the view asks from a const data().
    mutable PageCache<journal::RunSummary> m_pages;
};

} // namespace tallyfix::ui
