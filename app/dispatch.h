// TDispatch: sending one message through the modem with the hourly sending limit and the length limit,
// one retry after reopening the port, and the queue of messages that could not be sent ("nosendsms.cds").
//
// No message is lost: a message whose dispatch is cancelled because the port is closed is kept in the
// unsent table (not only a log entry), and a message from the outgoing folder is recorded there before
// its file is deleted (see TFolderMonitor) and taken out again once the modem reported it sent.
#pragma once

#include <QString>

namespace qp {

class TQuellpostApp;
class TqpPduSms;

class TDispatch {
public:
    explicit TDispatch(TQuellpostApp& aApp) : fApp(aApp) {}

    // The value of the sending-limit box (20, fixed).
    int SendingLimit() const;
    // The value of the length-limit box (1..200).
    int LengthLimit() const;

    void SendSMS1(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS);
    // SendSMS1 for a message already recorded in the unsent table as row aRecordedRow: that row is the
    // message's queue entry (deleted once the message is reported sent, kept otherwise), so nothing is
    // added to the table.
    void SendRecorded(const QString& NomerSMS, const QString& TextSMS, qint64 aRecordedRow);
    void CheckNotSendSMS();

    // The modem component's sent event.
    void qpGsm1SmsSent(TqpPduSms* aSms);
    // The hourly reset.
    void Timer2_ClearColSMSTimer();
    // The entry for a recipient that is no dial string: "Неверный номер телефона. " + the number.
    static QString BadNumberText(const QString& NomerSMS);

    int KolSMS_Current = 0;
    bool SMSSent = false;

private:
    bool RefuseBadNumber(const QString& NomerSMS);
    void Send(const QString& NomerSMS, const QString& TextSMS, bool AddNotSenSMS, qint64 aRecordedRow);
    void Queue(const QString& NomerSMS, const QString& TextSMS, qint64 aRecordedRow);

    TQuellpostApp& fApp;
};

}  // namespace qp
