#include "qpcomm.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

namespace qp {

TqpComm::TqpComm(QObject* parent) : TqpCustomComm(parent)
{
    connect(&fPort, &QSerialPort::readyRead, this, &TqpComm::DrainReceived);
    connect(&fPort, &QSerialPort::errorOccurred, this, &TqpComm::OnError);
}

TqpComm::~TqpComm()
{
    if (fPort.isOpen()) fPort.close();
}

bool TqpComm::IsPseudoTerminalPath(const QString& aPath)
{
    const QString canonical = QFileInfo(aPath).canonicalFilePath();
    const QString path = canonical.isEmpty() ? aPath : canonical;
    // Unix 98 pseudo-terminals live in /dev/pts; the old BSD ones are /dev/ttyp0 .. /dev/ttyzf.
    if (path.startsWith(QLatin1String("/dev/pts/"))) return true;
    const QString name = QFileInfo(path).fileName();
    return path.startsWith(QLatin1String("/dev/")) && name.size() == 5 && name.startsWith(QLatin1String("tty")) &&
           name[3] >= QLatin1Char('p') && name[3] <= QLatin1Char('z');
}

bool TqpComm::Open()
{
    if (fPort.isOpen()) return true;
    fErrorString.clear();
    fFlowIgnored = false;
    if (fDeviceName.isEmpty()) {
        fErrorString = QStringLiteral("No port chosen");
        return false;
    }
    fIsPty = IsPseudoTerminalPath(fDeviceName);
    fPort.setPortName(fDeviceName);
    fPort.setBaudRate(fBaudRate);
    fPort.setDataBits(QSerialPort::Data8);
    fPort.setParity(QSerialPort::NoParity);
    fPort.setStopBits(QSerialPort::OneStop);
    fPort.setFlowControl(fHardwareFlow ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    fPort.setReadBufferSize(0);
    bool opened = fPort.open(QIODevice::ReadWrite);
    // The port's lock file is named after the device ("LCK..pts_5"). Pseudo-terminal numbers are reused
    // as soon as a master closes, while the program that had the old one may still hold its lock for a
    // moment (until it sees the hang-up), so a fresh pseudo-terminal can find its name locked. That
    // lock guards nothing of ours: try again for a short while.
    for (int attempt = 0; !opened && fIsPty && fPort.error() == QSerialPort::PermissionError && attempt < 25;
         ++attempt) {
        fPort.clearError();
        QThread::msleep(20);
        opened = fPort.open(QIODevice::ReadWrite);
    }
    if (!opened) {
        // A pseudo-terminal has no modem-control lines; a driver may refuse CRTSCTS on it. Open it
        // without flow control rather than fail: the peer is a program, not a UART.
        if (fIsPty && fHardwareFlow && fPort.error() == QSerialPort::UnsupportedOperationError) {
            fPort.clearError();
            fPort.setFlowControl(QSerialPort::NoFlowControl);
            if (fPort.open(QIODevice::ReadWrite)) fFlowIgnored = true;
        }
        if (!fPort.isOpen()) {
            fErrorString = fPort.errorString();
            if (fErrorString.isEmpty()) fErrorString = QStringLiteral("Cannot open %1").arg(fDeviceName);
            fPort.clearError();
            return false;
        }
    }
    // The line discipline of a pseudo-terminal accepts CRTSCTS but has no lines to act on.
    if (fIsPty && fHardwareFlow) fFlowIgnored = true;
    fInWrite = fReadPending = false;
    fReceivedSinceOpen = 0;
    fActivity.start();
    NotifyOpened();
    // Bytes that were waiting before the processor knew of the open are handled now, in order.
    if (fPort.bytesAvailable() > 0) QMetaObject::invokeMethod(this, &TqpComm::DrainReceived, Qt::QueuedConnection);
    return true;
}

void TqpComm::Close()
{
    if (!fPort.isOpen()) return;
    fPort.close();
    NotifyClosed();
}

void TqpComm::SetActive(bool aActive)
{
    if (!aActive) {
        Close();
        return;
    }
    if (!Open()) throw TqpCommError(QStringLiteral("%1: %2").arg(fDeviceName, fErrorString).toStdString());
}

bool TqpComm::IsOpen() const { return fPort.isOpen(); }

qint64 TqpComm::WriteBytes(const QByteArray& aData)
{
    if (!fPort.isOpen()) return -1;
    if (aData.isEmpty()) return 0;
    fInWrite = true;
    fActivity.start();
    const qint64 queued = fPort.write(aData);
    // Flush: hand everything to the device before returning, within the write time-out.
    QElapsedTimer clock;
    clock.start();
    while (fPort.isOpen() && fPort.bytesToWrite() > 0) {
        fPort.flush();
        if (fPort.bytesToWrite() == 0) break;
        const qint64 left = kWriteTimeoutMs - clock.elapsed();
        if (left <= 0) break;
        fPort.waitForBytesWritten(int(left));
    }
    fInWrite = false;
    if (fReadPending) {
        fReadPending = false;
        QMetaObject::invokeMethod(this, &TqpComm::DrainReceived, Qt::QueuedConnection);
    }
    if (queued < 0) return -1;
    return queued - (fPort.isOpen() ? fPort.bytesToWrite() : queued);
}

void TqpComm::DrainReceived()
{
    // Bytes that arrive while a write flushes are handled after it, so that a processor never sees the
    // reply to a command before its send has finished.
    if (fInWrite) {
        fReadPending = true;
        return;
    }
    // While a chunk is being handled (its handler let the event loop run), the loop below reads what
    // came meanwhile once that chunk is done.
    if (fDelivering) return;
    fDelivering = true;
    while (fPort.isOpen() && fPort.bytesAvailable() > 0) {
        const QByteArray chunk = fPort.readAll();
        if (chunk.isEmpty()) break;
        fActivity.start();
        fReceived.start();
        fReceivedSinceOpen += chunk.size();
        DeliverReceived(chunk);
    }
    fDelivering = false;
}

void TqpComm::OnError(QSerialPort::SerialPortError aError)
{
    if (aError == QSerialPort::NoError) return;
    // A device that went away (USB unplugged, the far end of a pseudo-terminal closed) fails every read
    // from then on: close the port so the processor hears of it, instead of spinning on the error.
    if (aError == QSerialPort::ResourceError || aError == QSerialPort::ReadError || aError == QSerialPort::WriteError ||
        aError == QSerialPort::PermissionError) {
        // For a device that went away the port's text is whatever errno was left over ("File exists"), and
        // so is it for a read error: a read that returned nothing at all (the far end hung up) sets no errno,
        // yet is reported with the one an earlier call left. Say what happened instead.
        fErrorString = aError == QSerialPort::ResourceError || aError == QSerialPort::ReadError
                           ? QStringLiteral("the device was removed or hung up")
                           : fPort.errorString();
        if (fPort.isOpen() && !fClosePending) {
            fClosePending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    fClosePending = false;
                    if (!fPort.isOpen()) return;  // closed on purpose meanwhile
                    const QString reason = fErrorString;
                    Close();
                    emit lineLost(reason);
                },
                Qt::QueuedConnection);
        }
    }
}

}  // namespace qp
