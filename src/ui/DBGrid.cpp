/*
 * Keeps the view, its headers and the cache in step, in both directions. Signals of the model lead
 * to rebuildColumns() and followCurrentRow(), which set section widths and the current cell; the
 * user's drags, clicks and keys go the other way, as calls on the cache or a change of a field's
 * display width. Qt reports both kinds of change through the same notifications, so m_adjusting
 * marks the grid's own. Calls that change the cache run inside handleEvent(), so an error is shown
 * and the method carries on after it.
 */
#include "ui/DBGrid.h"

#include "ui/ErrorDisplay.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>

namespace tallyfix::ui {

namespace {

constexpr int kIndicatorWidth = 14;

int digitWidth(const QFontMetrics& metrics)
{
    // At least 1, because columnResized() divides by it.
    return std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
}

} // namespace

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), m_model(new DBGridModel(this))
{
    setModel(m_model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setWordWrap(false);

    QHeaderView* titles = horizontalHeader();
    titles->setSectionsMovable(true);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setHighlightSections(false);
    titles->setMinimumSectionSize(4);
    titles->setStretchLastSection(false);

    // Fixed row heights keep a grid of many rows cheap to lay out.
    QHeaderView* indicator = verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultSectionSize(fontMetrics().height() + 4);
    indicator->setMinimumSectionSize(1);
    indicator->setFixedWidth(kIndicatorWidth);
    indicator->setSectionsClickable(false);

    connect(m_model, &DBGridModel::columnsRebuilt, this, &TDBGrid::rebuildColumns);
    connect(m_model, &DBGridModel::currentRowMoved, this, &TDBGrid::followCurrentRow);
    connect(titles, &QHeaderView::sectionResized, this, &TDBGrid::columnResized);
    connect(titles, &QHeaderView::sectionMoved, this, &TDBGrid::columnMoved);
    // No signal has arrived yet, so the closed grid's single column gets its width here.
    rebuildColumns();
}

void TDBGrid::setDataSource(TDataSource* source)
{
    m_model->setDataSource(source);
}

int TDBGrid::fieldColumnWidth(const TField& field) const
{
    const int cells = field.DisplayWidth * digitWidth(fontMetrics()) + 4;
    const QString title = QString::fromLocal8Bit(field.displayName().c_str());
    const int titleWidth = horizontalHeader()->fontMetrics().horizontalAdvance(title) + 4;
    return std::max(cells, titleWidth);
}

void TDBGrid::rebuildColumns()
{
    // columnResized() would otherwise turn these widths back into display widths, and a narrow
    // field under a long title would be widened.
    m_adjusting = true;
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* titles = horizontalHeader();
    if (!m_model->openDataSet()) {
        titles->resizeSection(0, kClosedColumnWidth);
    } else {
        for (int column = 0; column < m_model->columnCount(); ++column)
            if (const TField* field = m_model->fieldAt(column))
                titles->resizeSection(column, fieldColumnWidth(*field));
    }
    m_adjusting = false;
    // A model reset drops the view's current index, so it has to be set again.
    followCurrentRow();
}

void TDBGrid::followCurrentRow()
{
    // A command moving through many rows would otherwise pay for a selection
    // change and a scroll per row; the window does not repaint before the
    // command ends anyway, so the grid catches up once the event loop runs.
    if (m_followPending)
        return;
    m_followPending = true;
    QMetaObject::invokeMethod(this, &TDBGrid::showCurrentRow, Qt::QueuedConnection);
}

void TDBGrid::showCurrentRow()
{
    // Cleared first, so a move made during this call can queue another.
    m_followPending = false;
    // Read now, not when the call was queued: of many moves only the last one counts, and a cache
    // closed or suspended meanwhile gives -1.
    const int row = m_model->currentRow();
    if (row < 0 || row >= m_model->rowCount())
        return;
    // The column stays where the user had it; without a current index it is -1 and becomes 0.
    const QModelIndex cell = m_model->index(row, std::max(0, currentIndex().column()));
    if (cell == currentIndex())
        return;
    m_adjusting = true;
    selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
    m_adjusting = false;
    scrollTo(cell);
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    TClientDataSet* cache = m_model->openDataSet();
    if (m_adjusting || !cache || !current.isValid())
        return;
    const int row = current.row();
    // The first test ends the round trip when the cache is already there; the second leaves out
    // the blank row of an empty cache, where 0 >= 0.
    if (row == cache->RecNo() || row >= cache->RecordCount())
        return;
    handleEvent([&] { cache->moveTo(row); });
    // A pending edit that could not be posted keeps its row current.
    if (cache->Active() && cache->RecNo() != row)
        followCurrentRow();
}

void TDBGrid::columnResized(int column, int, int newWidth)
{
    TField* field = m_adjusting ? nullptr : m_model->fieldAt(column);
    if (!field)
        return;
    const int digit = digitWidth(fontMetrics());
    // Rounds to the nearest whole digit. With a digit of 6 pixels, 66 gives (66 - 4 + 3) / 6 = 10
    // and 67 gives 11; 4 gives 0, raised to 1.
    field->DisplayWidth = std::max(1, (newWidth - 4 + digit / 2) / digit);
}

void TDBGrid::columnMoved(int, int oldVisual, int newVisual)
{
    if (m_adjusting)
        return;
    // The grid's columns stay in field-list order: the header's move is
    // undone and the field moves instead, which rebuilds the columns.
    m_adjusting = true;
    // Sections stand in field order before a drag, so visual positions are field positions:
    // dragging 0 to 2 gives moveSection(2, 0), then moveField(0, 2). moveSection() emits
    // sectionMoved again, which the flag stops.
    horizontalHeader()->moveSection(newVisual, oldVisual);
    m_adjusting = false;
    if (TClientDataSet* cache = m_model->openDataSet())
        handleEvent([&] { cache->moveField(oldVisual, newVisual); });
}

void TDBGrid::keyPressEvent(QKeyEvent* event)
{
    // insertRow(), deleteRow() and cancelEdit() use openDataSet() unchecked and rely on this test;
    // while a cell editor is open the keys go to the base class.
    if (m_model->openDataSet() && state() != QAbstractItemView::EditingState) {
        if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
            insertRow();
            return;
        }
        if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
            deleteRow();
            return;
        }
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier
            && m_model->openDataSet()->State() != DataSetState::Browse) {
            cancelEdit();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::insertRow()
{
    handleEvent([&] { m_model->openDataSet()->Insert(); });
}

void TDBGrid::deleteRow()
{
    TClientDataSet* cache = m_model->openDataSet();
    if (cache->RecordCount() == 0)
        return;
    QMessageBox confirm(QMessageBox::Question, QStringLiteral("Confirm"),
                        QStringLiteral("Delete record?"), QMessageBox::Ok | QMessageBox::Cancel, this);
    if (confirm.exec() != QMessageBox::Ok)
        return;
    handleEvent([&] { cache->Delete(); });
}

void TDBGrid::cancelEdit()
{
    handleEvent([&] { m_model->openDataSet()->Cancel(); });
}

} // namespace tallyfix::ui
