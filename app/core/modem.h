// TModem: the modem as the jobs share it — the modem component, its serial port and the diagnostic log
// file, which port to open (a device path, or port number n for /dev/ttyS<n-1>), whether the modem is
// settled, and the "busy" signal while it is being opened and initialised.
//
// The component is set up as the window holds it: active, autodetection, initialisation errors ignored,
// a 10 s reply time-out, no diagnostic log until "EnableLog".
#pragma once

#include "gsm/qpgsm.h"
#include "platform/qpcomm.h"
#include "platform/qplogfile.h"

#include <QObject>
#include <QString>

#include <functional>

namespace qp {

class TJobRunner;

class TModem : public QObject {
    Q_OBJECT
public:
    // aLogFile: the diagnostic log's path; aJobs: its stop request ends a wait for the modem.
    TModem(const QString& aLogFile, const TJobRunner& aJobs, QObject* parent = nullptr);
    ~TModem() override;

    TqpGsm& Gsm() { return fGsm; }
    TqpComm& Port() { return fPort; }
    TqpLogFile& LogFile() { return fLogFile; }

    // The port: a device path, or a number 1.. for /dev/ttyS<n-1>.
    int PortNumber() const { return fPortNumber; }
    void SetPortNumber(int aNumber) { fPortNumber = aNumber; }
    QString DevicePath() const { return fDevicePath; }
    void SetDevicePath(const QString& aPath) { fDevicePath = aPath; }
    // The device the port switch opens.
    QString PortDevice() const;

    // Nothing under way with the modem: no exchange, no queue, no notice waiting (or the port is closed).
    bool Settled();
    // Runs the event loop until Settled() or aMs pass: a message is sent after the initialisation that
    // opening the port started, not in the middle of it (which would cut the initialisation short).
    void WaitSettled(int aMs = kSettleMs);
    static constexpr int kSettleMs = 30000;

    // Opens the port again and initialises the modem after a failed send ("GSMModemUP" of the port switch,
    // which installs it with SetBringUp). Raises what opening raises.
    void BringUp();
    void SetBringUp(std::function<void()> aBringUp) { fBringUp = std::move(aBringUp); }

    // The user wants the port open (the switch's last state the user or the settings gave it). The switch
    // itself may show a lost line the program cleared; the settings are saved with this wish.
    bool PortWanted() const { return fPortWanted; }
    void SetPortWanted(bool aWanted) { fPortWanted = aWanted; }

    // The modem is being opened and initialised (true) or that work has ended (false).
    void ReportBusy(bool aBusy) { emit busy(aBusy); }

signals:
    void busy(bool aBusy);

private:
    const TJobRunner& fJobs;
    TqpLogFile fLogFile;
    TqpGsm fGsm;
    TqpComm fPort;
    int fPortNumber = 1;
    QString fDevicePath;
    std::function<void()> fBringUp;
    bool fPortWanted = false;
};

}  // namespace qp
