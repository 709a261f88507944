// TForm1: the main window. It shows the application object's controls (each widget named after the
// control it shows, so tests find it by objectName), passes the user's clicks and edits to the
// application, and mirrors every change the application makes. It holds no logic of its own.
//
// Pages of cxPageControl1, in order: "Проверка коннекта DB", "Рассылка SMS", "Общий лог", "Настройки"
// (inner pages "Общие настройки", "Настройка GSM модема", "Дополнительно"), "Планировщик", "О программе".
// Until the start-up sequence switches pages, "Настройки" with "Дополнительно" is in front.
//
// Where its parts are: mainwindow.cpp the frame (pages, log memo, tray, tables, closing);
// mainwindow_statusbar.cpp the status bar and the work under way; mainwindow_binding.cpp the binder of
// the widgets to the application's controls; page_*.cpp one page each (page_settings.cpp the inner page
// "Общие настройки", page_modem.cpp "Настройка GSM модема" with the port chooser, page_interpreter.cpp
// "Дополнительно"); formwidgets.h the small makers of the named widgets.
#pragma once

#include <QComboBox>
#include <QHash>
#include <QMainWindow>
#include <QPointer>

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace qp {
class TQuellpostApp;
}

namespace qp::gui {

class TDbGrid;

// The port chooser qpDeviceBox1: the serial ports with their descriptions, read again each time the list
// is opened; a device path can be typed in. The text shown is the device the port switch opens.
class TPortBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPortBox(TQuellpostApp& aApp, QWidget* parent = nullptr);
    void showPopup() override;

private:
    TQuellpostApp& fApp;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(TQuellpostApp& aApp, QWidget* parent = nullptr);
    ~TForm1() override;

    // After the data module was created: the grids open their table files.
    void BindTables();

    TQuellpostApp& App() { return fApp; }
    QTabWidget* Pages() const { return fPages; }
    QTabWidget* SettingsPages() const { return fSettingsPages; }
    TDbGrid* Grid(const QString& aName) const;
    QSystemTrayIcon* TrayIcon() const { return fTray; }
    QMenu* TrayMenu() const { return fTrayMenu; }
    // The work shown in the status bar ("Проверка коннекта DB: 3 / 12"), empty when idle.
    QString ProgressText() const;

    static QString Caption() { return QStringLiteral("Quellpost! v. 2.27"); }
    static QIcon AppIcon();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The frame (mainwindow.cpp, mainwindow_statusbar.cpp): the constructor's steps.
    void SetUpFrame();
    QSplitter* BuildCentral();
    void BuildPageTabs(QSplitter* aSplitter);
    void BuildLogMemo(QSplitter* aSplitter);
    void BuildStatusBar();
    void PlaceWindow(QSplitter* aSplitter);
    void BuildTray();
    void ConnectApp();

    // The pages (page_*.cpp).
    QWidget* BuildConnectPage();
    QWidget* BuildSendPage();
    QWidget* BuildLogPage();
    QWidget* BuildSettingsPage();
    QWidget* BuildGeneralSettingsPage();
    QGroupBox* BuildDbCheckGroup(QWidget* aPage);
    QGroupBox* BuildGeneralGroup(QWidget* aPage);
    QWidget* BuildModemPage();
    QHBoxLayout* BuildPortRow(QWidget* aPage);
    QGroupBox* BuildDriversGroup(QWidget* aPage);
    QVBoxLayout* BuildTestSendColumn(QWidget* aPage);
    QWidget* BuildInterpreterPage();
    QWidget* BuildClusterGroup(QWidget* aParent);
    QWidget* BuildSchedulerPage();
    QWidget* BuildChecksPage();
    QWidget* BuildAboutPage();

    // The binder (mainwindow_binding.cpp) and the widgets it treats apart (page_modem.cpp,
    // page_interpreter.cpp).
    void BindControls();
    void ConnectControl(const QString& aName, QWidget* aWidget);
    void SyncControl(const QString& aName);
    void SyncClusterConninfo();
    void SyncDevicePath();
    void ApplyTypedDevice();
    void OnLineAppended(const QString& aName, const QString& aLine);

    // The work under way (mainwindow_statusbar.cpp).
    void OnJobProgress(const QString& aJob, int aDone, int aTotal);
    void OnModemBusy(bool aBusy);
    void UpdateProgress();

    TQuellpostApp& fApp;
    QTabWidget* fPages = nullptr;
    QTabWidget* fSettingsPages = nullptr;
    QPlainTextEdit* fMemo = nullptr;
    qsizetype fMemoLines = 0;
    QList<TDbGrid*> fGrids;
    TPortBox* fPortBox = nullptr;
    QLineEdit* fClusterConninfo = nullptr;  // shows the connection text of [Cluster] masked
    QString fShownDevice;
    QLabel* fProgressText = nullptr;
    QProgressBar* fProgressBar = nullptr;
    QTimer* fProgressTimer = nullptr;
    QString fJob;
    int fJobDone = 0, fJobTotal = 0;
    bool fModemBusy = false;
    QSystemTrayIcon* fTray = nullptr;
    QMenu* fTrayMenu = nullptr;
    int fSyncing = 0;
};

}  // namespace qp::gui
