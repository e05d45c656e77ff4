#pragma once
// The data grid: a table view over DBGridModel with a title row and an
// indicator column marking the cache's current row. Column widths come from
// the fields' display widths; resizing a column changes its field's display
// width and moving a column moves its field in the field list, both kept by
// the fields until the program ends.

#include "ui/DBGridModel.h"

#include <QTableView>

namespace tallyfix::ui {

class TDBGrid : public QTableView {
    Q_OBJECT

public:
    explicit TDBGrid(QWidget* parent = nullptr);

    void setDataSource(TDataSource* source);
    DBGridModel& gridModel() const noexcept { return *m_model; }

    // The width in pixels of a field's column: display width times the
    // width of "0" in the grid's font, plus 4, never narrower than the
    // title plus 4.
    int fieldColumnWidth(const TField& field) const;

    static constexpr int kClosedColumnWidth = 64;

protected:
    // Insert adds a row, Ctrl+Delete deletes one after confirmation, Escape
    // cancels a pending edit; all in the cache only.
    void keyPressEvent(QKeyEvent* event) override;
    // A row chosen in the grid becomes the cache's current row (which posts
    // a pending edit of the row left).
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void rebuildColumns();
    // The current cell follows the cache's current row, once the event loop runs.
    void followCurrentRow();
    void showCurrentRow();
    void columnResized(int column, int oldWidth, int newWidth);
    void columnMoved(int column, int oldVisual, int newVisual);
    void insertRow();
    void deleteRow();
    void cancelEdit();

    DBGridModel* m_model;
    // Set while the grid itself changes sections or the current index, so
    // the change is not taken as the user's.
    bool m_adjusting = false;
    bool m_followPending = false;
};

} // namespace tallyfix::ui
