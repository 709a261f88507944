#include "gui/mainwindow.h"

#include "app/alerting/sqlchecks.h"
#include "app/probes/connprobe.h"
#include "app/quellpostapp.h"
#include "app/service/clusterlease.h"
#include "app/service/modempage.h"
#include "gui/dbgrid.h"
#include "gui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

// The icon is a resource of this static library: registered before the first window needs it.
static void InitGuiResources() { Q_INIT_RESOURCE(gui); }

namespace qp::gui {

namespace {

constexpr int kClientWidth = 784;
constexpr int kClientHeight = 517;
constexpr int kMemoHeight = 111;

QLabel* Label(const QString& aText, QWidget* parent)
{
    auto* l = new QLabel(aText, parent);
    return l;
}

QCheckBox* CheckBox(const QString& aName, const QString& aCaption, QWidget* parent)
{
    auto* c = new QCheckBox(aCaption, parent);
    c->setObjectName(aName);
    return c;
}

QPushButton* Button(const QString& aName, const QString& aCaption, QWidget* parent)
{
    auto* b = new QPushButton(aCaption, parent);
    b->setObjectName(aName);
    b->setAutoDefault(false);
    return b;
}

QSpinBox* SpinBox(const QString& aName, QWidget* parent, int aStep = 1)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(aName);
    s->setSingleStep(aStep);
    s->setAccelerated(true);
    return s;
}

// The edit of a setting kept in utils.ini only: the control needs a widget, which is never shown.
void HiddenEdit(const QString& aName, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(aName);
    e->hide();
}

// Page tabs a little narrower than the style makes them, so that the pages with their icons fit the
// window's width in the fonts of a Linux desktop.
class TCompactTabStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int v = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? std::max(4, v - 18) : v;
    }
};

QString JobCaption(const QString& aJob)
{
    if (aJob == QStringLiteral("TruComConnect")) return QStringLiteral("Проверка коннекта DB");
    if (aJob == QStringLiteral("SpamSMS")) return QStringLiteral("Проверка папки исходящих SMS");
    if (aJob == QStringLiteral("CheckNotSendSMS")) return QStringLiteral("Отправка неотправленных SMS");
    return aJob;
}

}  // namespace

// ---- TPortBox -------------------------------------------------------------------------------------

TPortBox::TPortBox(TQuellpostApp& aApp, QWidget* parent) : QComboBox(parent), fApp(aApp)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void TPortBox::showPopup()
{
    // A modem plugged in again gets another device: the list is read again each time it is opened.
    fApp.ModemPage().RefreshPortList();
    QComboBox::showPopup();
}

// ---- TForm1 ---------------------------------------------------------------------------------------

QIcon TForm1::AppIcon()
{
    static const bool registered = (InitGuiResources(), true);
    (void)registered;
    QIcon icon(QStringLiteral(":/quellpost/quellpost.png"));
    return icon;
}

TForm1::TForm1(TQuellpostApp& aApp, QWidget* parent) : QMainWindow(parent), fApp(aApp)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Caption());
    setWindowIcon(AppIcon());
    QFont font(QStringLiteral("Tahoma"), 8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Vertical, central);
    splitter->setObjectName(QStringLiteral("cxSplitter1"));
    splitter->setChildrenCollapsible(false);

    fPages = new QTabWidget(splitter);
    fPages->setObjectName(QStringLiteral("cxPageControl1"));
    // Seven pages in the fixed width: icons 16 pixels wide (the tabs keep their height), so that the last
    // page ("О программе") is not pushed out of sight behind scroll buttons.
    fPages->setIconSize(QSize(16, 24));
    auto* tabStyle = new TCompactTabStyle;
    tabStyle->setParent(fPages);
    fPages->tabBar()->setStyle(tabStyle);
    QStyle* st = style();
    const struct {
        QWidget* page;
        const char* name;
        QString caption;
        QStyle::StandardPixmap icon;
    } pages[] = {
        {BuildConnectPage(), "cxTabSheet1", QStringLiteral("Проверка коннекта DB"), QStyle::SP_DriveNetIcon},
        {BuildSendPage(), "cxTabSheet2", QStringLiteral("Рассылка SMS"), QStyle::SP_ArrowForward},
        {BuildLogPage(), "cxTabSheet3", QStringLiteral("Общий лог"), QStyle::SP_FileDialogDetailedView},
        {BuildSettingsPage(), "cxTabSheet4", QStringLiteral("Настройки"), QStyle::SP_ComputerIcon},
        {BuildSchedulerPage(), "cxTabSheet8", QStringLiteral("Планировщик"), QStyle::SP_FileDialogContentsView},
        {BuildChecksPage(), "qpChecksPage", QStringLiteral("Проверки SQL"), QStyle::SP_FileDialogDetailedView},
        {BuildAboutPage(), "cxTabSheet5", QStringLiteral("О программе"), QStyle::SP_MessageBoxInformation},
    };
    for (const auto& p : pages) {
        p.page->setObjectName(QLatin1String(p.name));
        fPages->addTab(p.page, st->standardIcon(p.icon), p.caption);
    }

    fMemo = new QPlainTextEdit(splitter);
    fMemo->setObjectName(ctl::MemoLog);
    fMemo->setReadOnly(true);
    fMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    fMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fMemo->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* memoMenu = new QMenu(this);
    memoMenu->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* n1 = memoMenu->addAction(QStringLiteral("Очистить лог"));
    n1->setObjectName(QStringLiteral("N1"));
    connect(n1, &QAction::triggered, this, [this] { fApp.N1Click(); });
    connect(fMemo, &QWidget::customContextMenuRequested, this,
            [this, memoMenu](const QPoint& pos) { memoMenu->popup(fMemo->viewport()->mapToGlobal(pos)); });

    splitter->addWidget(fPages);
    splitter->addWidget(fMemo);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    layout->addWidget(splitter);
    setCentralWidget(central);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("dxStatusBar1"));
    bar->setSizeGripEnabled(false);
    auto* panel1 = new QLabel(QStringLiteral("Status"), bar);
    panel1->setObjectName(QStringLiteral("dxStatusBar1Panel1"));
    panel1->setFixedWidth(200);
    auto* panel2 = new QLabel(QString(), bar);
    panel2->setObjectName(QStringLiteral("dxStatusBar1Panel2"));
    panel2->setMinimumWidth(40);
    bar->addWidget(panel1);
    bar->addWidget(panel2, 1);
    // Work under way (not one of the two panels): what runs and how far it is.
    fProgressText = new QLabel(bar);
    fProgressText->setObjectName(QStringLiteral("qpProgressText"));
    fProgressBar = new QProgressBar(bar);
    fProgressBar->setObjectName(QStringLiteral("qpProgressBar"));
    fProgressBar->setFixedWidth(120);
    fProgressBar->setMaximumHeight(14);
    fProgressBar->setTextVisible(false);
    // The node's role in a fail-over pair (empty for a single node).
    auto* role = new QLabel(bar);
    role->setObjectName(ctl::ClusterRole);
    bar->addPermanentWidget(role);
    bar->addPermanentWidget(fProgressText);
    bar->addPermanentWidget(fProgressBar);
    fProgressText->hide();
    fProgressBar->hide();
    setStatusBar(bar);
    fProgressTimer = new QTimer(this);
    fProgressTimer->setInterval(250);
    connect(fProgressTimer, &QTimer::timeout, this, &TForm1::UpdateProgress);

    // The fixed border: the client area keeps its size; the memo its height.
    setFixedSize(kClientWidth, kClientHeight);
    splitter->setSizes({kClientHeight - kMemoHeight, kMemoHeight});
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        move(r.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }

    // Design time: "Настройки" with "Дополнительно" in front.
    fPages->setCurrentIndex(3);
    fSettingsPages->setCurrentIndex(2);

    BuildTray();
    BindControls();

    connect(&fApp, &TQuellpostApp::errorBox, this, [this](const QString& m) { TDialogs::ErrorBox(this, m); });
    connect(&fApp, &TQuellpostApp::closeRequested, this, &QWidget::close, Qt::QueuedConnection);
    connect(&fApp, &TQuellpostApp::pagesSwitched, this, [this] {
        fPages->setCurrentIndex(1);
        fSettingsPages->setCurrentIndex(0);
        SyncDevicePath();
    });
    connect(&fApp, &TQuellpostApp::jobProgress, this, &TForm1::OnJobProgress);
    connect(&fApp, &TQuellpostApp::modemBusy, this, &TForm1::OnModemBusy);
    fApp.OnOpenFileDialog = [this](const QString& aFilter) { return TDialogs::OpenFile(this, aFilter); };
}

TForm1::~TForm1()
{
    fApp.OnOpenFileDialog = nullptr;
    disconnect(&fApp, nullptr, this, nullptr);
    disconnect(&fApp.Controls(), nullptr, this, nullptr);
}

TDbGrid* TForm1::Grid(const QString& aName) const
{
    for (TDbGrid* g : fGrids)
        if (g->objectName() == aName) return g;
    return nullptr;
}

// ---- Pages ----------------------------------------------------------------------------------------

QWidget* TForm1::BuildConnectPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(4, 4, 4, 4);
    auto* top = new QHBoxLayout;
    auto* b1 = Button(QStringLiteral("cxButton1"), QStringLiteral("Выполнить проверку"), page);
    top->addWidget(b1);
    top->addSpacing(12);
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
    fGrids << grid;
    v->addWidget(grid, 1);
    connect(b1, &QPushButton::clicked, this, [this] { fApp.cxButton1Click(); });
    return page;
}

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
    TDbGrid::TOptions o;
    o.newRowLine = true;
    o.navigator = true;
    o.refreshButton = true;
    o.emptyText = QStringLiteral("нет информации для отображения");
    auto* grid = new TDbGrid(QStringLiteral("qpChecksGrid"),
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
                             o, page);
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
    auto* current = SpinBox(ctl::KontrolKolSMS_Current, page);
    current->setReadOnly(true);
    current->setButtonSymbols(QAbstractSpinBox::NoButtons);
    g->addWidget(current, 2, 1);
    g->setColumnStretch(3, 1);
    v->addLayout(g);
    v->addSpacing(4);
    v->addWidget(Label(QStringLiteral("Неотправленные SMS сообщения:"), page));
    TDbGrid::TOptions o;
    o.navigator = true;
    o.refreshButton = true;
    o.emptyText = QStringLiteral("нет данных для отображения");
    auto* grid = new TDbGrid(QStringLiteral("cxGrid3"),
                             {{tables::nsData, QStringLiteral("Дата"), 130, true},
                              {tables::nsNomer, QStringLiteral("Номер"), 110},
                              {tables::nsTextSMS, QStringLiteral("Текст SMS"), 330},
                              {tables::nsNameFile, QStringLiteral("Описание"), 100, true}},
                             o, page);
    fGrids << grid;
    v->addWidget(grid, 1);
    connect(b2, &QPushButton::clicked, this, [this] { fApp.cxButton1Click(); });
    connect(bSpam, &QPushButton::clicked, this, [this] { fApp.cxButton_SpamSMSClick(); });
    return page;
}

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

QWidget* TForm1::BuildSettingsPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(2, 2, 2, 2);
    fSettingsPages = new QTabWidget(page);
    fSettingsPages->setObjectName(QStringLiteral("cxPageControl2"));
    QStyle* st = style();
    auto* p6 = BuildGeneralSettingsPage();
    p6->setObjectName(QStringLiteral("cxTabSheet6"));
    fSettingsPages->addTab(p6, st->standardIcon(QStyle::SP_FileDialogListView), QStringLiteral("Общие настройки"));
    auto* p7 = BuildModemPage();
    p7->setObjectName(QStringLiteral("cxTabSheet7"));
    fSettingsPages->addTab(p7, st->standardIcon(QStyle::SP_DriveHDIcon), QStringLiteral("Настройка GSM модема"));
    auto* p9 = BuildInterpreterPage();
    p9->setObjectName(QStringLiteral("cxTabSheet9"));
    fSettingsPages->addTab(p9, st->standardIcon(QStyle::SP_FileDialogInfoView), QStringLiteral("Дополнительно"));
    v->addWidget(fSettingsPages);
    return page;
}

QWidget* TForm1::BuildGeneralSettingsPage()
{
    auto* page = new QWidget;
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(4, 4, 4, 4);

    auto* db = new QGroupBox(QStringLiteral("Проверка коннекта к DB"), page);
    auto* dv = new QVBoxLayout(db);
    dv->setSpacing(2);
    dv->addWidget(CheckBox(ctl::CheckDB_StartAvto, QStringLiteral("Осуществлять проверку при запуске программы."), db));
    auto* dbTimer = new QHBoxLayout;
    dbTimer->addWidget(CheckBox(ctl::CheckDB_Timer, QStringLiteral("Осуществлять проверку каждые (мин.)"), db));
    dbTimer->addWidget(SpinBox(ctl::CheckDB_TimerValue, db, 10));
    dbTimer->addStretch(1);
    dv->addLayout(dbTimer);
    dv->addWidget(
        CheckBox(ctl::CheckDB_TrueConnect, QStringLiteral("Формировать сообщение в случае успешного коннекта"), db));
    dv->addWidget(
        CheckBox(ctl::CheckDB_FalseConnect, QStringLiteral("Формировать сообщение в случае НЕуспешного коннекта"), db));
    dv->addWidget(Label(QStringLiteral("Список адиминистраторов DB:"), db));
    TDbGrid::TOptions o;
    o.newRowLine = true;
    o.navigator = true;
    o.emptyText = QStringLiteral("нет данных для отображения");
    auto* grid = new TDbGrid(QStringLiteral("cxGrid2"),
                             {{0, QStringLiteral("Номер"), 95},
                              {1, QStringLiteral("Добавить в SMS сообщение"), 150},
                              {2, QStringLiteral("Описание"), 100}},
                             o, db);
    fGrids << grid;
    dv->addWidget(grid, 1);

    // Section [Alerts] of the settings: alerts on a change of state, confirmation, reminders, the reason,
    // and the part of the hourly limit kept for them. Under the administrators, three rows, so that the
    // page keeps its height.
    auto* alerts = new QGroupBox(QStringLiteral("Оповещения"), db);
    alerts->setObjectName(QStringLiteral("cxGroupBox_Alerts"));
    auto* ag = new QGridLayout(alerts);
    ag->setContentsMargins(4, 0, 4, 2);
    ag->setVerticalSpacing(0);
    auto* onChange = CheckBox(ctl::Alerts_OnChange, QStringLiteral("Только изменения"), alerts);
    onChange->setToolTip(QStringLiteral("Сообщать только о коннектах, которые стали НЕуспешными или снова успешны"));
    auto* reason = CheckBox(ctl::Alerts_Reason, QStringLiteral("Причина"), alerts);
    reason->setToolTip(QStringLiteral("Указывать в сообщении причину НЕуспешного коннекта"));
    auto* confirm = SpinBox(ctl::Alerts_ConfirmFailures, alerts);
    confirm->setToolTip(QStringLiteral("Коннект считается НЕуспешным после стольких НЕуспешных проверок подряд"));
    auto* repeat = SpinBox(ctl::Alerts_RepeatMinutes, alerts, 10);
    repeat->setToolTip(
        QStringLiteral("Напоминать о всё ещё НЕуспешных коннектах каждые столько минут (0 - не напоминать)"));
    auto* reserve = SpinBox(ctl::Alerts_ReserveForAlerts, alerts);
    reserve->setToolTip(QStringLiteral("Сколько SMS из часового лимита оставлять для оповещений о коннекте"));
    ag->addWidget(onChange, 0, 0, 1, 2);
    ag->addWidget(reason, 0, 2, 1, 2);
    ag->addWidget(Label(QStringLiteral("Резерв:"), alerts), 0, 4);
    ag->addWidget(reserve, 0, 5);
    ag->addWidget(Label(QStringLiteral("Подряд:"), alerts), 1, 0);
    ag->addWidget(confirm, 1, 1);
    ag->addWidget(Label(QStringLiteral("Повтор, мин.:"), alerts), 1, 2);
    ag->addWidget(repeat, 1, 3);
    // Two-way SMS: commands from the administrators' numbers, their PIN (never shown), the daily text.
    // Beside the rows above, the two fields named by their placeholders, so that the group keeps its height.
    auto* commands = CheckBox(ctl::Alerts_Commands, QStringLiteral("SMS-команды"), alerts);
    commands->setToolTip(QStringLiteral("Принимать команды STATUS, ACK, MUTE, UNMUTE с номеров администраторов"));
    auto* pin = new QLineEdit(alerts);
    pin->setObjectName(ctl::Alerts_CommandPin);
    pin->setEchoMode(QLineEdit::Password);
    pin->setPlaceholderText(QStringLiteral("PIN"));
    pin->setFixedWidth(40);
    pin->setToolTip(QStringLiteral("PIN последним словом команд ACK, MUTE, UNMUTE (пусто - не нужен)"));
    auto* heartbeat = new QLineEdit(alerts);
    heartbeat->setObjectName(ctl::Alerts_HeartbeatTime);
    heartbeat->setPlaceholderText(QStringLiteral("чч:мм"));
    heartbeat->setFixedWidth(44);
    heartbeat->setToolTip(
        QStringLiteral("Ежедневное сообщение о работе администраторам в это время, чч:мм (пусто - нет)"));
    auto* replies = SpinBox(ctl::Alerts_RepliesPerHour, alerts);
    replies->setToolTip(QStringLiteral("Не больше стольких ответов на SMS-команды в час на один номер"));
    auto* texts = SpinBox(ctl::Alerts_AlertTexts, alerts);
    texts->setToolTip(QStringLiteral("Не больше стольких SMS одного оповещения администратору за проверку"));
    ag->setHorizontalSpacing(3);
    ag->addWidget(commands, 1, 4, 1, 2);
    ag->addWidget(pin, 0, 6);
    ag->addWidget(heartbeat, 1, 6);
    ag->addWidget(Label(QStringLiteral("Ответов/ч:"), alerts), 0, 7);
    ag->addWidget(replies, 0, 8);
    ag->addWidget(Label(QStringLiteral("SMS/пров.:"), alerts), 1, 7);
    ag->addWidget(texts, 1, 8);
    // Mail when no SMS could go out for a while (TMailFallback): the addresses and the minutes, in a third
    // row (the two above have no room left); the log memo under the pages gives up that height.
    auto* mailTo = new QLineEdit(alerts);
    mailTo->setObjectName(ctl::Alerts_MailTo);
    mailTo->setPlaceholderText(QStringLiteral("адрес@домен (пусто - не писать)"));
    mailTo->setToolTip(QStringLiteral("Если SMS не уходят дольше указанного, письмо с неотправленными сообщениями и "
                                      "причиной на этот адрес (несколько - через запятую) через sendmail"));
    auto* mailAfter = SpinBox(ctl::Alerts_MailAfterMinutes, alerts);
    mailAfter->setToolTip(QStringLiteral("Письмо, когда SMS не уходят столько минут подряд"));
    ag->addWidget(Label(QStringLiteral("Почта:"), alerts), 2, 0);
    ag->addWidget(mailTo, 2, 1, 1, 5);
    ag->addWidget(Label(QStringLiteral("через, мин.:"), alerts), 2, 6, 1, 2);
    ag->addWidget(mailAfter, 2, 8);
    // The mail program ([Alerts] Sendmail) is set in utils.ini only.
    HiddenEdit(ctl::Alerts_Sendmail, alerts);
    ag->setColumnStretch(9, 1);
    dv->addWidget(alerts);
    // The window's height is fixed: the administrators' grid (a few numbers) gives the group some of its
    // height, keeping its header, a row or two and its navigator.
    grid->setMinimumHeight(80);
    h->addWidget(db, 11);

    auto* right = new QVBoxLayout;
    auto* spam = new QGroupBox(QStringLiteral("Рассылка SMS"), page);
    auto* sv = new QVBoxLayout(spam);
    sv->setSpacing(2);
    sv->addWidget(
        CheckBox(ctl::SpamSMS_StartAvto, QStringLiteral("Осуществлять проверку при запуске программы."), spam));
    auto* spamTimer = new QHBoxLayout;
    spamTimer->addWidget(CheckBox(ctl::SpamSMS_Timer, QStringLiteral("Осуществлять проверку каждые (мин.)"), spam));
    spamTimer->addWidget(SpinBox(ctl::SpamSMS_TimerValue, spam, 10));
    spamTimer->addStretch(1);
    sv->addLayout(spamTimer);
    sv->addWidget(Label(QStringLiteral("Папка мониторинга исходящих SMS сообщений:"), spam));
    auto* folder = new QLineEdit(spam);
    folder->setObjectName(ctl::PapkaMonitoringa);
    sv->addWidget(folder);
    right->addWidget(spam);

    auto* general = new QGroupBox(QStringLiteral("Общие настройки"), page);
    auto* gv = new QVBoxLayout(general);
    gv->setSpacing(2);
    gv->addWidget(Label(QStringLiteral("Контроль количества исходящих SMS сообщений:"), general));
    auto* kk = new QHBoxLayout;
    auto* kontrol = SpinBox(ctl::KontrolKolSMS, general);
    kontrol->setReadOnly(true);
    kontrol->setButtonSymbols(QAbstractSpinBox::NoButtons);
    kk->addWidget(kontrol);
    kk->addWidget(Label(QStringLiteral("(в рамках одного сеанса)"), general));
    kk->addStretch(1);
    gv->addLayout(kk);
    gv->addWidget(Label(QStringLiteral("Максимальное кол-во символов в SMS сообщениии:"), general));
    auto* mx = new QHBoxLayout;
    mx->addWidget(SpinBox(ctl::MaxKolSimSMS, general));
    mx->addStretch(1);
    gv->addLayout(mx);
    auto* save = Button(QStringLiteral("cxButton_SaveINI"), QStringLiteral("Сохранить ВСЕ настройки"), general);
    gv->addWidget(save);
    connect(save, &QPushButton::clicked, this, [this] { fApp.cxButton_SaveINIClick(); });
    right->addWidget(general);
    right->addStretch(1);
    h->addLayout(right, 8);
    return page;
}

// Section [Cluster]: the lease store's connection text (shown masked: a "***" left in place keeps its
// secret), this node's name and the lease. They take effect at the next start.
QWidget* TForm1::BuildClusterGroup(QWidget* aParent)
{
    auto* group = new QGroupBox(QStringLiteral("Кластер"), aParent);
    group->setObjectName(QStringLiteral("qpClusterGroup"));
    auto* g = new QGridLayout(group);
    g->setVerticalSpacing(2);
    g->addWidget(Label(QStringLiteral("Хранилище аренды (PostgreSQL):"), group), 0, 0, 1, 2);
    fClusterConninfo = new QLineEdit(group);
    fClusterConninfo->setObjectName(ctl::ClusterConninfo);
    fClusterConninfo->setPlaceholderText(QStringLiteral("host=... dbname=... user=... password=..."));
    g->addWidget(fClusterConninfo, 1, 0, 1, 2);
    g->addWidget(Label(QStringLiteral("Узел:"), group), 2, 0);
    auto* node = new QLineEdit(group);
    node->setObjectName(ctl::ClusterNode);
    node->setPlaceholderText(QSysInfo::machineHostName());
    g->addWidget(node, 2, 1);
    g->addWidget(Label(QStringLiteral("Аренда, с (10–600):"), group), 3, 0);
    auto* lease = new QLineEdit(group);
    lease->setObjectName(ctl::ClusterLeaseSeconds);
    lease->setPlaceholderText(QString::number(TClusterLease::kDefaultLeaseSeconds));
    g->addWidget(lease, 3, 1);
    // The pair's key and the lease table ([Cluster] Cluster, Table) are set in utils.ini only: several pairs
    // sharing one store are rare, and a wrong table name would split a pair.
    HiddenEdit(ctl::ClusterName, group);
    HiddenEdit(ctl::ClusterTable, group);
    connect(fClusterConninfo, &QLineEdit::editingFinished, this, [this] {
        const QString stored = fApp.Controls().Text(ctl::ClusterConninfo);
        const QString shown = fClusterConninfo->text();
        if (shown != MaskConnectionSecrets(stored))
            fApp.Controls().SetText(ctl::ClusterConninfo, UnmaskEditedSecrets(shown, stored));
    });
    return group;
}

void TForm1::SyncClusterConninfo()
{
    const QString shown = MaskConnectionSecrets(fApp.Controls().Text(ctl::ClusterConninfo));
    if (fClusterConninfo->text() != shown) fClusterConninfo->setText(shown);
}

QWidget* TForm1::BuildModemPage()
{
    auto* page = new QWidget;
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(4, 4, 4, 4);

    auto* left = new QVBoxLayout;
    auto* port = new QHBoxLayout;
    port->addWidget(CheckBox(ctl::AutoOpenPortGSM, QStringLiteral("Открыть порт"), page));
    fPortBox = new TPortBox(fApp, page);
    fPortBox->setObjectName(ctl::DeviceBox);
    fPortBox->setToolTip(QStringLiteral("Порт модема: выберите из списка или введите путь к устройству"));
    fPortBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    fPortBox->setMinimumContentsLength(20);
    port->addWidget(fPortBox, 1);
    left->addLayout(port);

    auto* info = new QTreeWidget(page);
    info->setObjectName(ctl::Info);
    info->setColumnCount(2);
    info->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    info->setRootIsDecorated(false);
    info->setSelectionBehavior(QAbstractItemView::SelectRows);
    info->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // 100 pixels, or what its longest caption needs in the desktop's font.
    info->setColumnWidth(0, std::max(100, info->fontMetrics().horizontalAdvance(QStringLiteral("Производитель")) + 16));
    info->header()->setStretchLastSection(true);
    info->setStyleSheet(QStringLiteral("QTreeWidget::item { border-bottom: 1px solid palette(midlight); "
                                       "border-right: 1px solid palette(midlight); }"));
    left->addWidget(info, 1);

    auto* drivers = new QGroupBox(QStringLiteral("Настройка драйвера модема"), page);
    auto* dv = new QGridLayout(drivers);
    dv->addWidget(Label(QStringLiteral("GSM драйвер:"), drivers), 0, 0);
    auto* eDrivers = new QComboBox(drivers);
    eDrivers->setObjectName(ctl::Drivers);
    dv->addWidget(eDrivers, 0, 1, 1, 2);
    auto* clear = Button(ctl::ClearDriver, QStringLiteral("Очистить "), drivers);
    auto* load = Button(ctl::LoadDrivers, QStringLiteral("Загрузить"), drivers);
    dv->addWidget(clear, 1, 1);
    dv->addWidget(load, 1, 2);
    auto* autodetect = CheckBox(ctl::Autodetect, QStringLiteral("Автоопределение GSM драйвера"), drivers);
    autodetect->setLayoutDirection(Qt::RightToLeft);  // the caption left of the box
    dv->addWidget(autodetect, 2, 0, 1, 3, Qt::AlignLeft);
    dv->setColumnStretch(1, 1);
    dv->setColumnStretch(2, 1);
    left->addWidget(drivers);
    connect(clear, &QPushButton::clicked, this, [this] { fApp.cxButton_ClearDriverClick(); });
    connect(load, &QPushButton::clicked, this, [this] { fApp.cxButton_LoadDriversClick(); });
    h->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(Label(QStringLiteral("Тестовая отправка сообщения:"), page));
    auto* number = new QLineEdit(page);
    number->setObjectName(ctl::NomerTestSMS);
    number->setToolTip(QStringLiteral("Номер телефона для тестовых сообщений"));
    right->addWidget(number);
    auto* memo = new QPlainTextEdit(page);
    memo->setObjectName(ctl::MessageTestSMS);
    right->addWidget(memo, 1);
    auto* count = new QHBoxLayout;
    count->addWidget(Label(QStringLiteral("Кол-во SMS (тест)"), page));
    count->addWidget(SpinBox(ctl::KolTestSMS, page));
    count->addStretch(1);
    auto* send = Button(QStringLiteral("cxButton_SendTestSMS"), QStringLiteral("Отправить"), page);
    count->addWidget(send);
    right->addLayout(count);
    connect(send, &QPushButton::clicked, this, [this] { fApp.cxButton_SendTestSMSClick(); });

    // Controls the code reads that are never visible.
    auto* hidden = new QWidget(page);
    hidden->setObjectName(QStringLiteral("HiddenModemControls"));
    auto* hv = new QHBoxLayout(hidden);
    hv->addWidget(Label(QStringLiteral("On SMS Receive :"), hidden));
    auto* onNew = new QComboBox(hidden);
    onNew->setObjectName(ctl::OnNewSms);
    hv->addWidget(onNew);
    auto* pin = new QLineEdit(hidden);
    pin->setObjectName(ctl::Pin);
    pin->setEchoMode(QLineEdit::Password);
    hv->addWidget(pin);
    hv->addWidget(Label(QStringLiteral("Memory:"), hidden));
    auto* mem = new QComboBox(hidden);
    mem->setObjectName(ctl::Mem);
    hv->addWidget(mem);
    hv->addWidget(CheckBox(ctl::Confirm, QStringLiteral("Confirm"), hidden));
    hv->addWidget(CheckBox(ctl::Alert, QStringLiteral("Alert"), hidden));
    hidden->hide();
    right->addWidget(hidden);
    h->addLayout(right, 1);
    return page;
}

QWidget* TForm1::BuildInterpreterPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 6, 6, 6);
    v->addWidget(Label(QStringLiteral("Интерпретатор команд:"), page));
    auto* row = new QHBoxLayout;
    auto* edit = new QLineEdit(page);
    edit->setObjectName(ctl::InterprComand);
    row->addWidget(edit, 1);
    auto* go = Button(QStringLiteral("cxButton_InterprComand"), QStringLiteral("-->>"), page);
    row->addWidget(go);
    v->addLayout(row);
    v->addSpacing(8);
    auto* cluster = new QHBoxLayout;
    cluster->addWidget(BuildClusterGroup(page), 1);
    cluster->addStretch(1);
    v->addLayout(cluster);
    v->addStretch(1);
    connect(go, &QPushButton::clicked, this, [this] { fApp.cxButton_InterprComandClick(); });
    return page;
}

QWidget* TForm1::BuildSchedulerPage()
{
    // A week view of the calendar; it stores nothing and starts nothing.
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(4, 4, 4, 4);
    auto* week = new QTableWidget(24, 7, page);
    week->setObjectName(QStringLiteral("cxScheduler1"));
    const QDate today = QDate::currentDate();
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QStringList days, hours;
    for (int d = 0; d < 7; ++d) days << ru.toString(monday.addDays(d), QStringLiteral("ddd dd.MM"));
    for (int hr = 0; hr < 24; ++hr) hours << QStringLiteral("%1:00").arg(hr, 2, 10, QLatin1Char('0'));
    week->setHorizontalHeaderLabels(days);
    week->setVerticalHeaderLabels(hours);
    week->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    week->verticalHeader()->setDefaultSectionSize(week->fontMetrics().height() + 6);
    week->setEditTriggers(QAbstractItemView::NoEditTriggers);
    week->setSelectionMode(QAbstractItemView::NoSelection);
    v->addWidget(week);
    return page;
}

QWidget* TForm1::BuildAboutPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(4, 4, 4, 4);
    auto* memo = new QPlainTextEdit(page);
    memo->setObjectName(QStringLiteral("cxMemo_About"));
    memo->setReadOnly(true);
    memo->setPlainText(QStringLiteral(
        "Quellpost — оповещение администраторов баз данных по SMS.\n"
        "\n"
        "Программа проверяет список подключений к базам данных, сообщает администраторам по SMS о неуспешных "
        "и успешных подключениях, отправляет сообщения из папки исходящих SMS и ведёт журнал событий.\n"
        "\n"
        "Программа предоставляется «как есть», без каких-либо гарантий. Автор не несёт ответственности за "
        "убытки, связанные с её использованием, в том числе за неотправленные или задержанные сообщения, "
        "и за плату оператора связи за отправленные сообщения. Проверяйте работу оповещений тестовой отправкой.\n"
        "\n"
        "Вопросы, замечания и предложения: см. файл README.md в исходных текстах программы.\n"));
    v->addWidget(memo);
    return page;
}

void TForm1::BuildTray()
{
    fTray = new QSystemTrayIcon(AppIcon(), this);
    fTray->setObjectName(QStringLiteral("TrayIcon1"));
    fTray->setToolTip(QStringLiteral("Quellpost"));
    fTrayMenu = new QMenu(this);
    fTrayMenu->setObjectName(QStringLiteral("PopupMenu2"));
    QAction* close = fTrayMenu->addAction(QStringLiteral("Закрыть"));
    close->setObjectName(QStringLiteral("MenuItem1"));
    connect(close, &QAction::triggered, this, [this] { fApp.MenuItem1Click_Tray(); });
    fTray->setContextMenu(fTrayMenu);
    fTray->show();
}

// ---- Binding --------------------------------------------------------------------------------------

void TForm1::BindControls()
{
    TControls& c = fApp.Controls();
    for (const QString& name : c.Names()) {
        QWidget* w = findChild<QWidget*>(name);
        if (!w) continue;
        if (w == fClusterConninfo) {  // never shows the secret: bound in BuildClusterGroup
            SyncClusterConninfo();
            continue;
        }
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            connect(box, &QCheckBox::clicked, this, [this, name](bool checked) {
                fApp.ClickCheckBox(name, checked);
                SyncControl(name);
            });
        } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            spin->setRange(c.Minimum(name), c.Maximum(name));
            connect(spin, &QSpinBox::valueChanged, this, [this, name](int v) {
                if (!fSyncing) fApp.Controls().SetNumber(name, v);
            });
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            connect(edit, &QLineEdit::textEdited, this,
                    [this, name](const QString& t) { fApp.Controls().SetText(name, t); });
        } else if (w == fPortBox) {
            connect(fPortBox, &QComboBox::activated, this, [this](int index) {
                fApp.qpDeviceBox1Change(index);
                SyncDevicePath();
            });
            connect(fPortBox->lineEdit(), &QLineEdit::editingFinished, this, &TForm1::ApplyTypedDevice);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            connect(combo, &QComboBox::activated, this,
                    [this, name](int index) { fApp.Controls().SetItemIndex(name, index); });
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w); memo && memo != fMemo) {
            connect(memo, &QPlainTextEdit::textChanged, this, [this, name, memo] {
                if (!fSyncing) fApp.Controls().SetLines(name, memo->toPlainText().split(u'\n'));
            });
        }
        SyncControl(name);
        w->setEnabled(c.Enabled(name));
    }
    connect(&c, &TControls::changed, this, &TForm1::SyncControl);
    connect(&c, &TControls::lineAppended, this, &TForm1::OnLineAppended);
    connect(&c, &TControls::enabledChanged, this, [this](const QString& name) {
        if (QWidget* w = findChild<QWidget*>(name)) w->setEnabled(fApp.Controls().Enabled(name));
    });
    SyncDevicePath();
}

void TForm1::SyncControl(const QString& aName)
{
    QWidget* w = findChild<QWidget*>(aName);
    if (!w) return;
    if (w == fClusterConninfo) {
        SyncClusterConninfo();
        return;
    }
    TControls& c = fApp.Controls();
    ++fSyncing;
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        const QSignalBlocker block(box);
        box->setChecked(c.Checked(aName));
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        const QSignalBlocker block(spin);
        spin->setValue(c.Number(aName));
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text() != c.Text(aName)) edit->setText(c.Text(aName));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(c.Text(aName));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        const QSignalBlocker block(combo);
        const QStringList items = c.Items(aName);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
        if (shown != items) {
            combo->clear();
            combo->addItems(items);
            if (combo == fPortBox)
                for (int i = 0; i < items.size(); ++i)
                    combo->setItemData(i, fApp.ModemPage().PortPaths().value(i), Qt::ToolTipRole);
        }
        combo->setCurrentIndex(c.ItemIndex(aName));
        if (combo == fPortBox) {
            --fSyncing;
            SyncDevicePath();
            return;
        }
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
        if (memo == fMemo) {
            const QStringList lines = c.Lines(aName);
            if (lines.size() != fMemoLines) {
                memo->setPlainText(lines.join(u'\n'));
                fMemoLines = lines.size();
            }
        } else if (memo->toPlainText() != c.Lines(aName).join(u'\n')) {
            const QSignalBlocker block(memo);
            memo->setPlainText(c.Lines(aName).join(u'\n'));
        }
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        tree->clear();
        for (const QStringList& row : c.Rows(aName)) new QTreeWidgetItem(tree, row);
    }
    --fSyncing;
}

void TForm1::SyncDevicePath()
{
    if (!fPortBox) return;
    // The text shown is the device the port switch opens: the chosen or typed path, else COM n.
    fShownDevice = fApp.ModemPage().PortDevice();
    const QSignalBlocker block(fPortBox);
    fPortBox->setEditText(fShownDevice);
}

void TForm1::ApplyTypedDevice()
{
    const QString text = fPortBox->currentText().trimmed();
    if (text.isEmpty() || text == fShownDevice) {
        SyncDevicePath();
        return;
    }
    // The text of a listed entry chooses that entry; anything else is a device path.
    const int listed = fPortBox->findText(text);
    if (listed >= 0)
        fApp.qpDeviceBox1Change(listed);
    else
        fApp.ModemPage().SetDevicePath(text);
    SyncDevicePath();
}

void TForm1::OnLineAppended(const QString& aName, const QString& aLine)
{
    if (aName != ctl::MemoLog) return;
    fMemo->appendPlainText(aLine);
    ++fMemoLines;
    // The log row is written right after its memo line; the grids read the files once it is.
    for (TDbGrid* g : fGrids) g->ScheduleSync();
}

// ---- Work under way -------------------------------------------------------------------------------

void TForm1::OnJobProgress(const QString& aJob, int aDone, int aTotal)
{
    fJob = aJob;
    fJobDone = aDone;
    fJobTotal = aTotal;
    UpdateProgress();
    fProgressTimer->start();
    for (TDbGrid* g : fGrids) g->ScheduleSync();
}

void TForm1::OnModemBusy(bool aBusy)
{
    fModemBusy = aBusy;
    UpdateProgress();
    if (aBusy) fProgressTimer->start();
}

QString TForm1::ProgressText() const { return fProgressText->isHidden() ? QString() : fProgressText->text(); }

void TForm1::UpdateProgress()
{
    // A job's last report may come before its sends end: it is shown until the job is over.
    QString text;
    if (!fJob.isEmpty() && fApp.JobRunning()) {
        text = QStringLiteral("%1: %2 / %3").arg(JobCaption(fJob)).arg(fJobDone).arg(fJobTotal);
        fProgressBar->setRange(0, std::max(fJobTotal, 1));
        fProgressBar->setValue(std::min(fJobDone, std::max(fJobTotal, 1)));
    } else if (fModemBusy) {
        text = QStringLiteral("Инициализация GSM модема…");
        fProgressBar->setRange(0, 0);
    } else {
        fJob.clear();
    }
    fProgressText->setText(text);
    fProgressText->setHidden(text.isEmpty());
    fProgressBar->setHidden(text.isEmpty());
    if (text.isEmpty()) fProgressTimer->stop();
}

// ---- Tables and closing ---------------------------------------------------------------------------

void TForm1::BindTables()
{
    TAppTables& t = fApp.Tables();
    Grid(QStringLiteral("cxGrid1"))->Bind(t.ConnectDB);
    Grid(QStringLiteral("cxGrid1"))->Model()->SetMaskedColumns({tables::cfStringConnect});
    Grid(QStringLiteral("cxGrid2"))->Bind(t.Wardlist);
    Grid(QStringLiteral("cxGrid3"))->Bind(t.NotSendSMS);
    Grid(QStringLiteral("cxGrid4"))->Bind(t.Log);
    Grid(QStringLiteral("qpChecksGrid"))->Bind(t.Checks);
    for (TDbGrid* g : fGrids) {
        connect(g, &TDbGrid::writeFailed, this, [this](const QString& m) { TDialogs::ErrorBox(this, m); });
        if (g->objectName() == QStringLiteral("cxGrid4")) g->Last();
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Running jobs stop at the next message; the tables are written when the program ends.
    fApp.RequestStop();
    fTray->hide();
    event->accept();
}

}  // namespace qp::gui
