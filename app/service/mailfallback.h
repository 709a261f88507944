// TMailFallback: the administrators are told by mail what could not be texted while no SMS can go out.
//
// When no message could go out for [Alerts] MailAfterMinutes (counted from the last moment the modem could
// send, as the status file counts it: TStatusFile::UnsendableSince) and [Alerts] MailTo is set, the messages
// of the unsent table and one line saying why SMS fails go to MailTo through the local mail transfer agent's
// sendmail interface ([Alerts] Sendmail, run "-t -oi": the recipients are read from the header, a line
// holding a lone "." is text). Once per outage, then once more for each message queued later in the same
// outage. A mail takes nothing out of the queue: the SMS still goes out once the modem can send.
//
// The mail program runs as a child process that the event loop watches (nothing waits for it), for at most
// TServiceTiming::mailTimeoutMs. A mail that failed (the program missing, an exit code other than 0, the
// time-out, an address that is none) is logged with its reason, once per reason, and tried again after a
// pause of a minute doubling to kRetryMaxMinutes; what it held is mailed with that try.
#pragma once

#include "app/core/jobcontext.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class QProcess;

namespace qp {

class TDispatch;
class TModemWatch;
class TStatusFile;

class TMailFallback : public QObject, private TJobContext {
    Q_OBJECT
public:
    TMailFallback(const TJobContext& aContext, const TDispatch& aDispatch, const TModemWatch& aWatch,
                  const TStatusFile& aStatus, const TServiceTiming& aTiming);
    ~TMailFallback() override;

    // Looks every few seconds from now on (a twelfth of TServiceTiming::minuteMs, at most 5 s) / no more.
    void Start();
    void Stop();
    // One look now (the timer's): a mail started when one is due.
    void Check();
    // A mail program runs.
    bool Mailing() const { return fProcess != nullptr; }

    // Why no SMS can go out now, in the words the log used: "Модем отказывает в отправке: нет регистрации в
    // сети (CMS ERROR 38).", "Связь с модемом потеряна. ...", "Модем не отвечает. AT", "Модем не
    // инициализирован.".
    QString Reason() const;

    // [Alerts] MailTo as its addresses: one or more "name@host", separated by commas. Anything else
    // (a display name, blanks or line breaks inside, an empty item) gives nothing and *aError says why;
    // only such plain addresses ever reach a header.
    static QStringList ParseMailTo(const QString& aText, QString* aError = nullptr);
    // The message as "sendmail -t" reads it: LF line ends, ASCII only; the subject in RFC 2047 encoded
    // words (UTF-8, base64, folded), the body UTF-8 in base64, so that no text of a message or a reason can
    // add a header or end the message.
    static QByteArray ComposeMail(const QStringList& aTo, const QString& aSubject, const QString& aBody,
                                  const QDateTime& aDate);
    // aText as RFC 2047 encoded words of 64 characters at most, folded onto lines of their own.
    static QByteArray EncodedWords(const QString& aText);

    static constexpr int kRetryMaxMinutes = 30;

signals:
    // A mail program ended: aOk when the mail was handed over.
    void mailEnded(bool aOk);

private:
    void StartMail(const QStringList& aTo, const QString& aSubject, const QString& aBody, const QSet<QString>& aKeys);
    void MailEnded(const QString& aFailure);
    void Failed(const QString& aReason);
    void ResetOutage(const QDateTime& aSince);
    QString Program() const;

    const TDispatch& fDispatch;
    const TModemWatch& fWatch;
    const TStatusFile& fStatus;
    const TServiceTiming& fTiming;
    QTimer fTick;
    QTimer fTimeout;
    QProcess* fProcess = nullptr;
    QDateTime fOutage;           // the outage the state below belongs to (its UnsendableSince)
    QSet<QString> fMailed;       // the queued messages mailed in this outage
    QSet<QString> fInFlight;     // the ones the running mail holds
    QDateTime fInFlightOutage;   // the outage the running mail was for
    bool fOutageMailed = false;  // the outage's first mail went out
    int fRetryMs = 0;            // the pause after the last failed mail (0: none failed)
    QDeadlineTimer fNextTry;
    QString fLastFailure;  // logged once per reason
};

}  // namespace qp
