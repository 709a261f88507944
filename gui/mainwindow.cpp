// TForm1's frame: the window itself (caption, icon, font, fixed size), the pages in their tabs above the
// log memo, the tray icon, the tables bound to the grids and the closing. The pages, the status bar and
// the binder of the controls are in files of their own (see mainwindow.h).
#include "gui/mainwindow.h"

#include "app/quellpostapp.h"
#include "gui/dbgrid.h"
#include "gui/dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

// The icon is a resource of this static library: registered before the first window needs it.
static void InitGuiResources() { Q_INIT_RESOURCE(gui); }

namespace qp::gui {

namespace {

constexpr int kClientWidth = 784;
constexpr int kClientHeight = 517;
constexpr int kMemoHeight = 111;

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

}  // namespace

QIcon TForm1::AppIcon()
{
    static const bool registered = (InitGuiResources(), true);
    (void)registered;
    QIcon icon(QStringLiteral(":/quellpost/quellpost.png"));
    return icon;
}

TForm1::TForm1(TQuellpostApp& aApp, QWidget* parent) : QMainWindow(parent), fApp(aApp)
{
    SetUpFrame();
    QSplitter* splitter = BuildCentral();
    BuildStatusBar();
    PlaceWindow(splitter);

    // Design time: "Настройки" with "Дополнительно" in front.
    fPages->setCurrentIndex(3);
    fSettingsPages->setCurrentIndex(2);

    BuildTray();
    BindControls();
    ConnectApp();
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

// ---- The frame ------------------------------------------------------------------------------------

void TForm1::SetUpFrame()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Caption());
    setWindowIcon(AppIcon());
    QFont font(QStringLiteral("Tahoma"), 8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
}

// The client area: the pages above the log memo, in a splitter.
QSplitter* TForm1::BuildCentral()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Vertical, central);
    splitter->setObjectName(QStringLiteral("cxSplitter1"));
    splitter->setChildrenCollapsible(false);

    BuildPageTabs(splitter);
    BuildLogMemo(splitter);

    splitter->addWidget(fPages);
    splitter->addWidget(fMemo);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    layout->addWidget(splitter);
    setCentralWidget(central);
    return splitter;
}

void TForm1::BuildPageTabs(QSplitter* aSplitter)
{
    fPages = new QTabWidget(aSplitter);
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
}

// The log memo under the pages, with its popup menu.
void TForm1::BuildLogMemo(QSplitter* aSplitter)
{
    fMemo = new QPlainTextEdit(aSplitter);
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
}

// The fixed border: the client area keeps its size; the memo its height. The window opens in the middle
// of the screen.
void TForm1::PlaceWindow(QSplitter* aSplitter)
{
    setFixedSize(kClientWidth, kClientHeight);
    aSplitter->setSizes({kClientHeight - kMemoHeight, kMemoHeight});
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        move(r.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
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

// What the application asks of the window: error boxes, closing, the start-up sequence's page switch, the
// work under way and the file dialog.
void TForm1::ConnectApp()
{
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
