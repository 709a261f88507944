// TModemPage: the modem settings page and the port switch. It hands the page's settings to the modem
// component and opens or closes the port ("Открыть порт"), keeps the driver list and the information list,
// and runs the test sender.
//
// Ports: the device path set by the port chooser or the setting GSMModem/GSMDevicePath names the port;
// when it is empty, port number n (GSMModem/GSMDeviceComPort, "COM n") is /dev/ttyS<n-1>.
#pragma once

#include "app/core/jobcontext.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace qp {

class TDispatch;
class TModemWatch;
class TSmsCommands;

class TModemPage : private TJobContext {
public:
    // aOpenFileDialog: the application's answer to the file-open dialog of "Загрузить" (read at each use).
    TModemPage(const TJobContext& aContext, TModem& aModem, TDispatch& aDispatch, TModemWatch& aWatch,
               const TSmsCommands& aSmsCommands, const std::function<QString(const QString& aFilter)>& aOpenFileDialog)
        : TJobContext(aContext), fModem(aModem), fDispatch(aDispatch), fWatch(aWatch), fSmsCommands(aSmsCommands),
          fOpenFileDialog(aOpenFileDialog)
    {}

    // The port (kept with the modem): a device path, or a number 1.. for /dev/ttyS<n-1>.
    int PortNumber() const;
    void SetPortNumber(int aNumber);
    QString DevicePath() const;
    void SetDevicePath(const QString& aPath);
    // The device the port switch opens.
    QString PortDevice() const;
    // Re-reads the serial ports into the port chooser (qpDeviceBox1); typed paths stay.
    void RefreshPortList();
    // Paths behind the chooser's entries, in its order.
    QStringList PortPaths() const { return fPortPaths; }
    // The user chose entry aIndex of the port chooser: it becomes the port.
    void ChoosePort(int aIndex);

    void OpenPortGSMModem();
    // Opens the port again through the same device path and starts the initialisation, as the switch
    // does, for the automatic reopening: raises TqpCommError when it cannot be opened (no error box here).
    void Reopen();
    // The switch shows the port's real state without that counting as the user's choice.
    void ShowPortState(bool aOpen);
    // The line is down: the switch cleared and the information list says why.
    void ShowLineState(const QString& aText);
    void GSMModemUP();
    void ReloadDriveList();
    void AddInfo(const QString& sCapt, const QString& sVal);
    void chAutodetectClick();
    void CheckBox_AutoOpenPortGSMClick();
    void cxButton_ClearDriverClick();
    void cxButton_LoadDriversClick();
    void cxButton_SendTestSMSClick();
    void qpGsm1AfterInit();
    void qpGsm1GsmError(const QString& sData);

    // The lines of a memo in comma-separated form (quoted where a line holds a blank, a control
    // character, a comma or a double quote; one empty line gives "").
    static QString CommaText(const QStringList& aLines);
    // The error text added when the port cannot be opened for lack of rights: it names the group that owns
    // the device (dialout when unknown) and how to join it.
    static QString NoAccessText(const QString& aDevice, const QString& aGroup);
    // NoAccessText for aDevice when it exists and this process may not read and write it; empty otherwise.
    static QString PortAccessHint(const QString& aDevice);
    // The rows lvInfo shows before the first initialisation.
    static QList<QStringList> InitialInfoRows();

    // How long the modem's answer to the prompt cancel is let pass before detection starts.
    static constexpr int kPromptCancelMs = 150;

private:
    void OpenAndInitialise();

    TModem& fModem;
    TDispatch& fDispatch;
    TModemWatch& fWatch;
    const TSmsCommands& fSmsCommands;
    const std::function<QString(const QString& aFilter)>& fOpenFileDialog;
    QStringList fPortPaths;
    bool fSyncingSwitch = false;  // the switch is being set by the program, not clicked by the user
    bool fReopening = false;      // GSMModemUP: the port is opened again as the user last wanted it
};

}  // namespace qp
