// The page "Проверка коннекта DB" of TForm1: the check's button, the COM debug switch and the grid of the
// connections (table ConnectDB).
#include "gui/mainwindow.h"

#include "app/quellpostapp.h"
#include "gui/dbgrid.h"
#include "gui/formwidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace qp::gui {

// Builds the page whose button runs the connection check and whose grid holds table ConnectDB.
// Like the other pages, it is created without a parent and returned.
QWidget* TForm1::BuildConnectPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(4, 4, 4, 4);
    auto* top = new QHBoxLayout;
    auto* b1 = Button(QStringLiteral("cxButton1"), QStringLiteral("Выполнить проверку"), page);
    top->addWidget(b1);
    top->addSpacing(12);
    // The checkbox carries the name of control ComDebug. If that name is among the controls'
    // names, BindControls finds it with findChild and connects it, so it needs no connection here.
    top->addWidget(CheckBox(ctl::ComDebug, QStringLiteral("Отладочный режим COM"), page));
    top->addStretch(1);
    v->addLayout(top);
    TDbGrid::TOptions o;
    o.newRowLine = true;
    o.navigator = true;
    o.emptyText = QStringLiteral("нет информации для отображения");
    auto* grid = new TDbGrid(QStringLiteral("cxGrid1"),
                             {{tables::cfCOM, QStringLiteral("COM"), 70},
                              {tables::cfStringConnect, QStringLiteral("Строка соединения"), 200},
                              {tables::cfDescription, QStringLiteral("Описание"), 110},
                              {tables::cfStatus, QStringLiteral("Статус"), 80},
                              {tables::cfDateSuccessfully, QStringLiteral("Успешное соединение"), 130},
                              {tables::cfDateLast, QStringLiteral("Последнее соединение"), 130}},
                             o, page);
    // Adding the grid to fGrids means OnLineAppended and OnJobProgress call its ScheduleSync for
    // each appended log line and each progress report.
    fGrids << grid;
    v->addWidget(grid, 1);
    // The click only calls the application's cxButton1Click. Nothing here reloads the grid; that
    // is left to the ScheduleSync calls made for the grids in fGrids.
    connect(b1, &QPushButton::clicked, this, [this] { fApp.cxButton1Click(); });
    return page;
}

}  // namespace qp::gui
