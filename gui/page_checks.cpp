// The page "Проверки SQL" of TForm1: the SQL checks of the connections (table Checks) with their last
// value and state, and the built-in PostgreSQL checks added for a connection chosen above the grid.
#include "gui/mainwindow.h"

#include "app/alerting/sqlchecks.h"
#include "app/quellpostapp.h"
#include "gui/dbgrid.h"
#include "gui/formwidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qp::gui {

namespace {

// The grid of table Checks: the columns the user edits, then the checker's last value, state and time
// (read-only).
TDbGrid* NewChecksGrid(QWidget* aPage)
{
    TDbGrid::TOptions o;
    o.newRowLine = true;
    o.navigator = true;
    o.refreshButton = true;
    o.emptyText = QStringLiteral("нет информации для отображения");
    return new TDbGrid(QStringLiteral("qpChecksGrid"),
                       {{tables::ckConnection, QStringLiteral("Соединение"), 90},
                        {tables::ckName, QStringLiteral("Проверка"), 90},
                        {tables::ckSQL, QStringLiteral("SQL"), 160},
                        {tables::ckWarning, QStringLiteral("Предупреждение"), 60},
                        {tables::ckCritical, QStringLiteral("Авария"), 60},
                        {tables::ckDirection, QStringLiteral("Направление"), 60},
                        {tables::ckUnit, QStringLiteral("Ед."), 35},
                        {tables::ckEnabled, QStringLiteral("Вкл."), 35},
                        {tables::ckSmsOnWarning, QStringLiteral("SMS при предупреждении"), 60},
                        {tables::ckValue, QStringLiteral("Значение"), 70, true},
                        {tables::ckState, QStringLiteral("Состояние"), 90, true},
                        {tables::ckDateLast, QStringLiteral("Проверено"), 120, true}},
                       o, aPage);
}

}  // namespace

// The SQL checks of the connections (sqlchecks.h): the table as the connections grid shows its own, with the
// last value and state; the built-in PostgreSQL checks added for the connection chosen above the grid.
QWidget* TForm1::BuildChecksPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(4, 4, 4, 4);
    auto* top = new QHBoxLayout;
    top->addWidget(Label(QStringLiteral("Соединение:"), page));
    auto* connection = new QComboBox(page);
    connection->setObjectName(QStringLiteral("qpChecksConnection"));
    connection->setMinimumWidth(200);
    top->addWidget(connection);
    auto* add = Button(QStringLiteral("qpAddDefaultChecks"), QStringLiteral("Добавить стандартные проверки"), page);
    top->addWidget(add);
    top->addStretch(1);
    v->addLayout(top);
    auto* grid = NewChecksGrid(page);
    fGrids << grid;
    v->addWidget(grid, 1);
    // The connections to choose from, read again whenever the page is shown (the list may have changed).
    connect(fPages, &QTabWidget::currentChanged, this, [this, page, connection] {
        if (fPages->currentWidget() != page) return;
        const QString chosen = connection->currentText();
        connection->clear();
        fApp.RunHandler([&] {
            for (const TTableRow& r : fApp.Tables().ConnectDB.Rows()) {
                const QString d = r[tables::cfDescription].trimmed();
                if (!d.isEmpty() && connection->findText(d) < 0) connection->addItem(d);
            }
        });
        if (const int i = connection->findText(chosen); i >= 0) connection->setCurrentIndex(i);
        if (TDbGrid* g = Grid(QStringLiteral("qpChecksGrid")); g && g->Model()) g->Model()->Reload();
    });
    connect(add, &QPushButton::clicked, this, [this, connection] {
        const QString description = connection->currentText();
        if (description.isEmpty()) return;
        fApp.RunHandler([&] {
            const int added = AddDefaultChecks(fApp.Tables().Checks, description);
            fApp.EventLog().AddTocxMemo_Log(
                QStringLiteral("Добавлено стандартных проверок для \"%1\": %2").arg(description).arg(added), true,
                QString(), logstatus::Info);
        });
        if (TDbGrid* g = Grid(QStringLiteral("qpChecksGrid")); g && g->Model()) g->Model()->Reload();
    });
    return page;
}

}  // namespace qp::gui
