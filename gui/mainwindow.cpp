#include "gui/mainwindow.h"

#include "app/quellpostapp.h"
#include "app/service/modempage.h"
#include "gui/dbgrid.h"
#include "gui/dialogs.h"
#include "gui/formwidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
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