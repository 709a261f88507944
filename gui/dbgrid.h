// TDbGrid: a data grid on one of the application's tables, as the window's pages use it: the table view
// with its captions, hidden and read-only columns, an optional new-row line, an optional navigator
// (first, previous, next, last, insert, delete, post, cancel, and refresh where wanted) and the text shown
// while the table is empty. Its parts are named after the grid: "<name>View", "<name>_NewRow",
// "<name>_First" ... "<name>_Refresh".
#pragma once

#include "gui/tablemodel.h"

#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

class QPushButton;
class QToolButton;

namespace qp::gui {

// The table view: the empty-grid text, and access to the open cell editor.
class TGridView : public QTableView {
    Q_OBJECT
public:
    explicit TGridView(QWidget* parent = nullptr);
    void SetEmptyText(const QString& aText)
    {
        fEmptyText = aText;
        viewport()->update();
    }
    QString EmptyText() const { return fEmptyText; }
    // The cell editor open at the moment, or null.
    QWidget* OpenEditor() const { return fEditor; }
    // Writes the open editor's value to the model and closes it; false when none was open.
    bool CommitEditor();
    // Closes the open editor without writing.
    void DiscardEditor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class TGridDelegate;
    QString fEmptyText;
    QPointer<QWidget> fEditor;
};

class TGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TGridDelegate(TGridView* aView) : QStyledItemDelegate(aView), fView(aView) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TGridView* fView;
};

class TDbGrid : public QWidget {
    Q_OBJECT
public:
    struct TColumn {
        int field;
        QString caption;
        int width;
        bool readOnly = false;
    };
    struct TOptions {
        bool newRowLine = false;
        bool navigator = false;
        bool refreshButton = false;
        bool readOnly = false;
        bool appendOnly = false;
        QString emptyText;
    };

    TDbGrid(const QString& aName, const QList<TColumn>& aColumns, const TOptions& aOptions, QWidget* parent = nullptr);

    // Shows aTable (opened by the application); a table that cannot be used shows why, in place of the
    // empty-grid text.
    void Bind(TTableFile& aTable);
    TGridView* View() const { return fView; }
    TTableModel* Model() const { return fModel; }

    // The navigator's actions and the new-row line.
    void First();
    void Prior();
    void Next();
    void Last();
    void Insert();
    void Delete();
    void Post();
    void Cancel();
    void RefreshGrid();
    // Reads what the application changed in the table (deferred and coalesced).
    void ScheduleSync();

signals:
    void writeFailed(const QString& aMessage);

private:
    void MoveTo(int aRow);
    void OnCurrentChanged(const QModelIndex& current, const QModelIndex& previous);
    QToolButton* AddNavButton(const QString& aSuffix, const QString& aText, const QString& aTip);

    QString fName;
    QList<TColumn> fColumns;
    TOptions fOptions;
    TGridView* fView = nullptr;
    TTableModel* fModel = nullptr;
    QPushButton* fNewRow = nullptr;
    QWidget* fNavigator = nullptr;
    bool fSyncScheduled = false;
};

}  // namespace qp::gui
