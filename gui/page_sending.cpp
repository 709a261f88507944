// The page "Рассылка SMS" of TForm1: the times of the last checks with their buttons, the count of the
// messages sent, and the grid of the unsent messages (table NotSendSMS).
#include "gui/mainwindow.h"

#include "app/quellpostapp.h"
#include "gui/dbgrid.h"
#include "gui/formwidgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qp::gui {

// The page is created without a parent, so the caller owns it until it is placed in a parent
// widget.
QWidget* TForm1::BuildSendPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 6, 6, 4);
    auto* g = new QGridLayout;
    g->setHorizontalSpacing(10);
    g->addWidget(Label(QStringLiteral("Последняя проверка коннекта DB:"), page), 0, 0);
    auto* lastDb = new QLabel(page);
    lastDb->setObjectName(ctl::LastCheckConnectDB);
    // The label starts without text, and the minimum width keeps column 1 from collapsing to
    // nothing, which keeps the buttons in column 2 in place when the text arrives.
    lastDb->setMinimumWidth(130);
    g->addWidget(lastDb, 0, 1);
    auto* b2 = Button(QStringLiteral("cxButton2"), QStringLiteral("Выполнить проверку"), page);
    g->addWidget(b2, 0, 2);
    g->addWidget(Label(QStringLiteral("Последняя проверка папки сообщений:"), page), 1, 0);
    auto* lastFolder = new QLabel(page);
    lastFolder->setObjectName(ctl::LastCheckPapkaSMS);
    g->addWidget(lastFolder, 1, 1);
    auto* bSpam = Button(QStringLiteral("cxButton_SpamSMS"), QStringLiteral("Выполнить проверку"), page);
    g->addWidget(bSpam, 1, 2);
    g->addWidget(Label(QStringLiteral("Контроль кол-ва отправленных SMS сообщений:"), page), 2, 0);
    // Read-only with no arrow buttons, the spin box only shows the count, and the user cannot
    // change it here.
    auto* current = SpinBox(ctl::KontrolKolSMS_Current, page);
    current->setReadOnly(true);
    current->setButtonSymbols(QAbstractSpinBox::NoButtons);
    g->addWidget(current, 2, 1);
    // Column 3 holds no widget and takes all the spare width, so columns 0 to 2 keep their natural
    // widths against the left edge.
    g->setColumnStretch(3, 1);
    v->addLayout(g);
    v->addSpacing(4);
    v->addWidget(Label(QStringLiteral("Неотправленные SMS сообщения:"), page));
    TDbGrid::TOptions o;
    o.navigator = true;
    // The refresh button sits in the navigator, and emptyText is what the grid shows while the
    // table has no rows.
    o.refreshButton = true;
    o.emptyText = QStringLiteral("нет данных для отображения");
    auto* grid = new TDbGrid(QStringLiteral("cxGrid3"),
                             {{tables::nsData, QStringLiteral("Дата"), 130, true},
                              {tables::nsNomer, QStringLiteral("Номер"), 110},
                              {tables::nsTextSMS, QStringLiteral("Текст SMS"), 330},
                              {tables::nsNameFile, QStringLiteral("Описание"), 100, true}},
                             o, page);
    fGrids << grid;
    // A stretch factor of 1 gives the grid all the page's spare height below the fixed rows above
    // it.
    v->addWidget(grid, 1);
    // Both buttons only forward to handlers of fApp. The page keeps no state of its own for them.
    connect(b2, &QPushButton::clicked, this, [this] { fApp.cxButton1Click(); });
    connect(bSpam, &QPushButton::clicked, this, [this] { fApp.cxButton_SpamSMSClick(); });
    return page;
}

}  // namespace qp::gui
