// The page "Общий лог" of TForm1: the read-only grid of the log (table Log) with its popup menu.
#include "gui/mainwindow.h"

#include "app/quellpostapp.h"
#include "gui/dbgrid.h"

#include <QMenu>
#include <QVBoxLayout>

namespace qp::gui {

QWidget* TForm1::BuildLogPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(4, 4, 4, 4);
    TDbGrid::TOptions o;
    o.readOnly = true;
    o.appendOnly = true;
    auto* grid = new TDbGrid(QStringLiteral("cxGrid4"),
                             {{tables::lgData, QStringLiteral("Дата"), 130, true},
                              {tables::lgNomer, QStringLiteral("Номер"), 100, true},
                              {tables::lgDescription, QStringLiteral("Описание"), 420, true},
                              {tables::lgStatus, QStringLiteral("Статус"), 60, true}},
                             o, page);
    fGrids << grid;
    v->addWidget(grid);
    // The data module's popup menu of the log grid.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PopupMenu3"));
    QAction* clear = menu->addAction(QStringLiteral("Очистить"));
    clear->setObjectName(QStringLiteral("MenuItem1"));
    connect(clear, &QAction::triggered, this, [this, grid] {
        fApp.MenuItem1Click_Log();
        grid->ScheduleSync();
    });
    grid->View()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid->View(), &QWidget::customContextMenuRequested, this,
            [grid, menu](const QPoint& pos) { menu->popup(grid->View()->viewport()->mapToGlobal(pos)); });
    return page;
}

}  // namespace qp::gui
