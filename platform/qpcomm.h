// TqpComm: a serial port over QSerialPort, linked to a data processor.
//
// Line: 115200 baud, 8 data bits, no parity, one stop bit, RTS/CTS flow control. A device path such as
// /dev/ttyUSB0 or a pseudo-terminal (/dev/pts/N) names the port. Received bytes are read on the thread
// the object lives on (the main thread) and given to the processor chunk by chunk, in order.
#pragma once

#include "qpdataprocessor.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QString>

#include <stdexcept>

namespace qp {

// Raised by TqpComm::SetActive(true) when the port cannot be opened; what() holds the system's reason.
class TqpCommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TqpComm : public TqpCustomComm {
    Q_OBJECT
public:
    static constexpr qint32 kDefaultBaudRate = 115200;
    static constexpr int kWriteTimeoutMs = 100;

    explicit TqpComm(QObject* parent = nullptr);
    ~TqpComm() override;

    // The device path (or a name QSerialPortInfo lists, such as ttyUSB0). Takes effect at the next open.
    QString DeviceName() const { return fDeviceName; }
    void SetDeviceName(const QString& aPath) { fDeviceName = aPath; }

    qint32 BaudRate() const { return fBaudRate; }
    void SetBaudRate(qint32 aBaud) { fBaudRate = aBaud; }
    // Hardware (RTS/CTS) flow control; on by default.
    bool HardwareFlowControl() const { return fHardwareFlow; }
    void SetHardwareFlowControl(bool aOn) { fHardwareFlow = aOn; }

    // Opens the port. False with ErrorString() set when it cannot be opened.
    bool Open();
    void Close();
    // Active: open or close; opening a port that cannot be opened raises TqpCommError with the reason.
    bool Active() const { return IsOpen(); }
    void SetActive(bool aActive);

    QString ErrorString() const { return fErrorString; }
    // True when the open port is a pseudo-terminal, on which the flow-control setting is not applied.
    bool IsPseudoTerminal() const { return fIsPty; }
    // Set after an open that could not apply RTS/CTS (a pseudo-terminal); the port then runs without it.
    bool FlowControlIgnored() const { return fFlowIgnored; }

    bool IsOpen() const override;
    qint64 WriteBytes(const QByteArray& aData) override;

    static bool IsPseudoTerminalPath(const QString& aPath);

    // Milliseconds since the last byte was written or received (or since the port opened).
    qint64 IdleMs() const { return fActivity.isValid() ? fActivity.elapsed() : 0; }
    // Bytes received since the port last opened: a modem that answered anything is alive.
    qint64 ReceivedSinceOpen() const { return fReceivedSinceOpen; }
    // Milliseconds since the last byte was received, whatever was written since and across reopens (-1:
    // none yet): a modem hung for good stays silent through the reopens meant to revive it.
    qint64 SilentMs() const { return fReceived.isValid() ? fReceived.elapsed() : -1; }

signals:
    // The line was lost while open (read or write error, hang-up, device gone): the port has been closed
    // and aReason is the system's reason. A port closed on purpose (Close, SetActive(false)) is no loss.
    void lineLost(const QString& aReason);

private:
    void OnError(QSerialPort::SerialPortError aError);
    // Reads and delivers what is waiting (the readyRead handler); deferred during a write or a delivery.
    void DrainReceived();

    QSerialPort fPort;
    QString fDeviceName;
    qint32 fBaudRate = kDefaultBaudRate;
    bool fHardwareFlow = true;
    QString fErrorString;
    bool fIsPty = false;
    bool fFlowIgnored = false;
    bool fInWrite = false;       // a write is flushing; reads wait until it is done
    bool fReadPending = false;   // data arrived during a write
    bool fDelivering = false;    // a chunk is being handled
    bool fClosePending = false;  // the device failed; closing at the next turn of the loop
    QElapsedTimer fActivity;
    QElapsedTimer fReceived;
    qint64 fReceivedSinceOpen = 0;
};

}  // namespace qp
