/*
 * Shows a table file in a grid, with commit and discard of the cell editor driven from outside the
 * view. TGridDelegate records each editor it creates on its TGridView, and the view forgets it
 * again in closeEditor, so CommitEditor and DiscardEditor always act on the editor really open.
 * TDbGrid builds the view, the optional new-row line and navigator, then Bind attaches a
 * TTableModel and sets captions, read-only and hidden columns. Every navigator action first
 * commits or discards the open editor so that a half-typed value never lands in another row.
 * Pending-row cleanup and ScheduleSync run deferred through zero-delay timers.
 */
#include "gui/dbgrid.h"

#include "gui/dialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qp::gui {

// ---- TGridView ------------------------------------------------------------------------------------

TGridView::TGridView(QWidget* parent) : QTableView(parent) {}

void TGridView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    // The base table is painted first; the hint is drawn over it only when a model is set, it has
    // no rows and a text was given, in the disabled text colour, inset 8 pixels and word-wrapped.
    if (!model() || model()->rowCount() > 0 || fEmptyText.isEmpty()) return;
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    p.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               fEmptyText);
}

void TGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Cleared before the base call, so editors Qt closes by itself (Return, focus loss) also leave
    // fEditor empty and later Commit/Discard calls become no-ops.
    if (editor == fEditor) fEditor = nullptr;
    QTableView::closeEditor(editor, hint);
}

bool TGridView::CommitEditor()
{
    if (!fEditor) return false;
    // Kept in a local because closeEditor resets fEditor; the value is written to the model before
    // the editor closes.
    QWidget* editor = fEditor;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

void TGridView::DiscardEditor()
{
    if (!fEditor) return;
    // RevertModelCache closes without calling commitData, so the typed value is dropped.
    closeEditor(fEditor, QAbstractItemDelegate::RevertModelCache);
}

QWidget* TGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // createEditor is const, but the view is reached through the stored pointer; the friend
    // declaration gives access to fEditor.
    fView->fEditor = editor;
    return editor;
}

// ---- TDbGrid --------------------------------------------------------------------------------------

TDbGrid::TDbGrid(const QString& aName, const QList<TColumn>& aColumns, const TOptions& aOptions, QWidget* parent)
    : QWidget(parent), fName(aName), fColumns(aColumns), fOptions(aOptions)
{
    setObjectName(aName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    fView = new TGridView(this);
    fView->setObjectName(aName + QStringLiteral("View"));
    fView->setItemDelegate(new TGridDelegate(fView));
    fView->setSelectionBehavior(QAbstractItemView::SelectRows);
    fView->setSelectionMode(QAbstractItemView::SingleSelection);
    fView->verticalHeader()->setVisible(false);
    // Row height is the font's line height plus 6 pixels, with row numbers hidden.
    fView->verticalHeader()->setDefaultSectionSize(fView->fontMetrics().height() + 6);
    fView->horizontalHeader()->setHighlightSections(false);
    fView->setWordWrap(false);
    fView->SetEmptyText(aOptions.emptyText);
    // Read-only grids get no edit triggers here; Bind also marks the whole model read-only.
    if (aOptions.readOnly)
        fView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    else
        fView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    layout->addWidget(fView, 1);

    if (aOptions.newRowLine) {
        fNewRow = new QPushButton(QStringLiteral("добавить новую строку"), this);
        fNewRow->setObjectName(aName + QStringLiteral("_NewRow"));
        fNewRow->setFlat(true);
        fNewRow->setCursor(Qt::PointingHandCursor);
        fNewRow->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 2px 6px; color: palette(mid);"
                                              " font-style: italic; border: 1px solid palette(mid); border-top: 0; }"
                                              "QPushButton:hover { color: palette(text); }"));
        // The new-row line does the same as the navigator's insert button.
        connect(fNewRow, &QPushButton::clicked, this, &TDbGrid::Insert);
        layout->addWidget(fNewRow);
    }
    if (aOptions.navigator) {
        fNavigator = new QWidget(this);
        fNavigator->setObjectName(aName + QStringLiteral("_Navigator"));
        auto* nav = new QHBoxLayout(fNavigator);
        nav->setContentsMargins(0, 2, 0, 0);
        nav->setSpacing(1);
        connect(AddNavButton(QStringLiteral("First"), QStringLiteral("|◀"), QStringLiteral("Первая запись")),
                &QToolButton::clicked, this, &TDbGrid::First);
        connect(AddNavButton(QStringLiteral("Prior"), QStringLiteral("◀"), QStringLiteral("Предыдущая запись")),
                &QToolButton::clicked, this, &TDbGrid::Prior);
        connect(AddNavButton(QStringLiteral("Next"), QStringLiteral("▶"), QStringLiteral("Следующая запись")),
                &QToolButton::clicked, this, &TDbGrid::Next);
        connect(AddNavButton(QStringLiteral("Last"), QStringLiteral("▶|"), QStringLiteral("Последняя запись")),
                &QToolButton::clicked, this, &TDbGrid::Last);
        connect(AddNavButton(QStringLiteral("Insert"), QStringLiteral("+"), QStringLiteral("Вставить запись")),
                &QToolButton::clicked, this, &TDbGrid::Insert);
        connect(AddNavButton(QStringLiteral("Delete"), QStringLiteral("−"), QStringLiteral("Удалить запись")),
                &QToolButton::clicked, this, &TDbGrid::Delete);
        connect(AddNavButton(QStringLiteral("Post"), QStringLiteral("✓"), QStringLiteral("Сохранить изменения")),
                &QToolButton::clicked, this, &TDbGrid::Post);
        connect(AddNavButton(QStringLiteral("Cancel"), QStringLiteral("✗"), QStringLiteral("Отменить изменения")),
                &QToolButton::clicked, this, &TDbGrid::Cancel);
        // The refresh button exists only when both navigator and refreshButton are set.
        if (aOptions.refreshButton)
            connect(AddNavButton(QStringLiteral("Refresh"), QStringLiteral("↻"), QStringLiteral("Обновить")),
                    &QToolButton::clicked, this, &TDbGrid::RefreshGrid);
        nav->addStretch(1);
        layout->addWidget(fNavigator);
    }
}

QToolButton* TDbGrid::AddNavButton(const QString& aSuffix, const QString& aText, const QString& aTip)
{
    // Needs fNavigator and its layout to exist, so it is called only inside the constructor's
    // navigator block.
    auto* b = new QToolButton(fNavigator);
    b->setObjectName(fName + u'_' + aSuffix);
    b->setText(aText);
    b->setToolTip(aTip);
    b->setAutoRaise(true);
    b->setFixedSize(24, 20);
    fNavigator->layout()->addWidget(b);
    return b;
}

void TDbGrid::Bind(TTableFile& aTable)
{
    QString problem;
    // A table that cannot be opened does not stop binding: its message is kept, the model is still
    // built so the captions show, Reload is skipped and the grid is disabled showing the message.
    try {
        aTable.EnsureFile();
    } catch (const std::exception& e) {
        problem = QString::fromUtf8(e.what());
    }
    fModel = new TTableModel(aTable, this);
    QStringList headers;
    QSet<int> readOnly;
    // Each field's caption defaults to its name; configured columns replace it, so c.field must be
    // a valid field index.
    for (int i = 0; i < int(aTable.Fields().size()); ++i) headers << QLatin1String(aTable.Fields()[size_t(i)].name);
    for (const TColumn& c : fColumns) {
        headers[c.field] = c.caption;
        if (c.readOnly) readOnly.insert(c.field);
    }
    fModel->SetHeaders(headers);
    fModel->SetReadOnlyColumns(readOnly);
    fModel->SetAllReadOnly(fOptions.readOnly);
    fModel->SetAppendOnly(fOptions.appendOnly);
    connect(fModel, &TTableModel::writeFailed, this, &TDbGrid::writeFailed);
    fView->setModel(fModel);
    if (problem.isEmpty()) fModel->Reload();
    // Fields without a column of their own are hidden; the others keep the field order.
    for (int i = 0; i < fModel->columnCount(); ++i) fView->setColumnHidden(i, true);
    for (const TColumn& c : fColumns) {
        fView->setColumnHidden(c.field, false);
        // The given width, or what the caption needs in the desktop's font.
        fView->setColumnWidth(c.field, std::max(c.width, fView->horizontalHeader()->sectionSizeHint(c.field)));
    }
    fView->horizontalHeader()->setStretchLastSection(true);
    // The selection model exists only after setModel, hence this order.
    connect(fView->selectionModel(), &QItemSelectionModel::currentChanged, this, &TDbGrid::OnCurrentChanged);
    if (!problem.isEmpty()) {
        fView->SetEmptyText(problem);
        setEnabled(false);
    }
}

void TDbGrid::OnCurrentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // Leaving a pending row in which nothing was entered drops it.
    if (!fModel || !fModel->HasPending() || !previous.isValid()) return;
    // Only a move from the pending row to another row counts. The drop is deferred so the model is
    // not changed inside the selection change; it is checked again later because the user may have
    // gone back or posted meanwhile.
    if (previous.row() == fModel->PendingRow() && current.row() != previous.row())
        QTimer::singleShot(0, this, [this] {
            if (fModel->HasPending() && fView->currentIndex().row() != fModel->PendingRow()) fModel->CancelPending();
        });
}

void TDbGrid::MoveTo(int aRow)
{
    if (!fModel || fModel->rowCount() == 0) return;
    // Commits before moving so the value typed belongs to the row being left.
    fView->CommitEditor();
    // With 5 rows, -1 becomes 0 and 7 becomes 4; an empty model returned above.
    aRow = std::clamp(aRow, 0, fModel->rowCount() - 1);
    int col = fView->currentIndex().isValid() ? fView->currentIndex().column() : -1;
    // Keeps the current column when visible, else the first configured column, or 0 when none is
    // configured.
    if (col < 0 || fView->isColumnHidden(col)) col = fColumns.isEmpty() ? 0 : fColumns.first().field;
    const QModelIndex idx = fModel->index(aRow, col);
    fView->setCurrentIndex(idx);
    fView->scrollTo(idx);
}

void TDbGrid::First() { MoveTo(0); }
// With no current row, both Prior and Next go to row 0.
void TDbGrid::Prior() { MoveTo(fView->currentIndex().isValid() ? fView->currentIndex().row() - 1 : 0); }
void TDbGrid::Next() { MoveTo(fView->currentIndex().isValid() ? fView->currentIndex().row() + 1 : 0); }
// Without a model MoveTo returns at once, so the 0 is never used.
void TDbGrid::Last() { MoveTo(fModel ? fModel->rowCount() - 1 : 0); }

void TDbGrid::Insert()
{
    // A grid disabled by a failed Bind refuses inserts too.
    if (!fModel || fOptions.readOnly || !isEnabled()) return;
    fView->CommitEditor();
    const int row = fModel->InsertPending();
    int col = 0;
    // The editor opens in the first configured column that is not read-only, else column 0.
    for (const TColumn& c : fColumns)
        if (!c.readOnly) {
            col = c.field;
            break;
        }
    const QModelIndex idx = fModel->index(row, col);
    fView->setCurrentIndex(idx);
    fView->scrollTo(idx);
    fView->setFocus();
    // Focus first, so the editor opened by edit receives keystrokes.
    fView->edit(idx);
}

void TDbGrid::Delete()
{
    if (!fModel || fOptions.readOnly) return;
    const QModelIndex cur = fView->currentIndex();
    if (!cur.isValid()) return;
    // A pending row is never asked about: deleting it just cancels it.
    if (fModel->HasPending() && cur.row() == fModel->PendingRow()) {
        Cancel();
        return;
    }
    // The row as it was when asked: while the dialog waits, the grid may be read again and the row below
    // move into this place.
    const TTableRow asked = fModel->RowAt(cur.row());
    if (!TDialogs::Ask(this, QStringLiteral("Удалить запись?"))) return;
    // Any open editor is discarded only after confirmation, before the stored row is deleted.
    fView->DiscardEditor();
    fModel->DeleteRecord(asked);
}

void TDbGrid::Post()
{
    if (!fModel) return;
    fView->CommitEditor();
    // The editor is committed first so the last typed value is part of the posted row.
    fModel->PostPending();
}

void TDbGrid::Cancel()
{
    if (!fModel) return;
    // Discards the editor before CancelPending so no closing editor writes into a row being
    // removed.
    fView->DiscardEditor();
    fModel->CancelPending();
}

void TDbGrid::RefreshGrid()
{
    if (!fModel) return;
    // Unsaved cell edits are dropped, not written, before the table is read again.
    fView->DiscardEditor();
    fModel->Reload();
}

void TDbGrid::ScheduleSync()
{
    // Calls made before the timer fires coalesce into one Sync.
    if (!fModel || fSyncScheduled) return;
    fSyncScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Reset before Sync, so a request made during Sync schedules another pass.
        fSyncScheduled = false;
        // Decided on the row count before Sync: with 10 rows and row 9 current, a Sync adding 2
        // rows moves to row 11; a current row of 5 stays put. Only append-only grids follow the
        // end.
        const bool atEnd = fOptions.appendOnly &&
                           (!fView->currentIndex().isValid() || fView->currentIndex().row() == fModel->rowCount() - 1);
        fModel->Sync();
        // The log shows its newest entry, unless the user moved away from it.
        if (atEnd && fModel->rowCount() > 0) {
            const QModelIndex last =
                fModel->index(fModel->rowCount() - 1, fColumns.isEmpty() ? 0 : fColumns.first().field);
            fView->setCurrentIndex(last);
            fView->scrollTo(last);
        }
    });
}

}  // namespace qp::gui
