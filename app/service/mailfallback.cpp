#include "app/service/mailfallback.h"

#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/eventlog.h"
#include "app/core/settings.h"
#include "app/core/jobrunner.h"
#include "app/core/servicetiming.h"
#include "app/core/smstext.h"
#include "app/core/tables.h"
#include "app/sending/dispatch.h"
#include "app/service/modemwatch.h"
#include "app/service/statusfile.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>

namespace qp {

namespace {

// A queued message as the mail remembers it: the same row read again is the same message.
QString KeyOf(const TTableRow& aRow)
{
    return aRow[tables::nsData].trimmed() + u'\x1f' + aRow[tables::nsNomer].trimmed() + u'\x1f' +
           aRow[tables::nsTextSMS].trimmed();
}

}  // namespace

TMailFallback::TMailFallback(const TJobContext& aContext, const TDispatch& aDispatch, const TModemWatch& aWatch,
                             const TStatusFile& aStatus, const TServiceTiming& aTiming)
    : TJobContext(aContext), fDispatch(aDispatch), fWatch(aWatch), fStatus(aStatus), fTiming(aTiming)
{
    fTimeout.setSingleShot(true);
    connect(&fTimeout, &QTimer::timeout, this, [this] {
        MailEnded(QStringLiteral("%1 не ответила за %2 с").arg(Program()).arg(fTiming.mailTimeoutMs / 1000.0));
    });
    connect(&fTick, &QTimer::timeout, this, [this] { fJobs.RunHandler([this] { Check(); }); });
}

void TMailFallback::Start() { fTick.start(std::clamp(fTiming.minuteMs / 12, 50, 5000)); }

void TMailFallback::Stop() { fTick.stop(); }

TMailFallback::~TMailFallback()
{
    if (fProcess) {
        fProcess->disconnect(this);
        fProcess->kill();
        fProcess->waitForFinished(1000);
        delete fProcess;
    }
}

QString TMailFallback::Program() const
{
    const QString p = fControls.Text(ctl::Alerts_Sendmail).trimmed();
    return p.isEmpty() ? QString::fromLatin1(kSettings[skAlertsSendmail].fallback) : p;
}

QString TMailFallback::Reason() const
{
    switch (fWatch.State()) {
    case TModemWatch::TState::Lost: return TModemWatch::LostText(fWatch.Reason());
    case TModemWatch::TState::Hung: return TModemWatch::HungText();
    case TModemWatch::TState::Closed:
    case TModemWatch::TState::Opening: return QStringLiteral("Модем не инициализирован.");
    case TModemWatch::TState::Ready: break;
    }
    if (fDispatch.Refusing()) return TDispatch::RefusalText(fDispatch.RefusalReason());
    return QStringLiteral("причина неизвестна.");
}

QStringList TMailFallback::ParseMailTo(const QString& aText, QString* aError)
{
    // RFC 5322's dot-atom local part and a host name: nothing that a header or the mail program could read
    // as more than one address.
    static const QRegularExpression kAddress(
        QStringLiteral("^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*"
                       "@[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
    constexpr int kMaxAddress = 254;
    QStringList out;
    const auto fail = [&](const QString& aWhy) {
        if (aError) *aError = aWhy;
        return QStringList();
    };
    if (aText.trimmed().isEmpty()) return fail(QStringLiteral("адрес не задан"));
    for (const QString& item : aText.split(u',')) {
        const QString address = item.trimmed();
        if (address.isEmpty()) return fail(QStringLiteral("пустой адрес в списке"));
        if (address.size() > kMaxAddress || !kAddress.match(address).hasMatch())
            return fail(QStringLiteral("\"%1\" не является адресом вида имя@домен").arg(address));
        out << address;
    }
    return out;
}

QByteArray TMailFallback::EncodedWords(const QString& aText)
{
    // "=?UTF-8?B?" + base64 + "?=": 39 bytes of text make a word of 64 characters, so that even the first
    // line ("Subject: " and a word) stays within 76. Cut between characters, never inside one's bytes.
    constexpr int kBytesPerWord = 39;
    QList<QByteArray> words;
    QByteArray chunk;
    for (const char32_t c : aText.toUcs4()) {
        const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
        if (chunk.size() + bytes.size() > kBytesPerWord) {
            words << chunk;
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.isEmpty() || words.isEmpty()) words << chunk;
    QByteArray out;
    for (const QByteArray& w : words) {
        if (!out.isEmpty()) out += "\n ";
        out += "=?UTF-8?B?" + w.toBase64() + "?=";
    }
    return out;
}

QByteArray TMailFallback::ComposeMail(const QStringList& aTo, const QString& aSubject, const QString& aBody,
                                      const QDateTime& aDate)
{
    QByteArray m;
    m += "To: " + aTo.join(QStringLiteral(", ")).toLatin1() + '\n';
    m += "Subject: " + EncodedWords(aSubject) + '\n';
    m += "Date: " + aDate.toString(Qt::RFC2822Date).toLatin1() + '\n';
    m += "MIME-Version: 1.0\n";
    m += "Content-Type: text/plain; charset=UTF-8\n";
    m += "Content-Transfer-Encoding: base64\n";
    // RFC 3834: no vacation reply to an automatic mail.
    m += "Auto-Submitted: auto-generated\n";
    m += '\n';
    const QByteArray body = aBody.toUtf8().toBase64();
    for (qsizetype i = 0; i < body.size(); i += 76) m += body.mid(i, 76) + '\n';
    return m;
}

void TMailFallback::ResetOutage(const QDateTime& aSince)
{
    fOutage = aSince;
    fMailed.clear();
    fOutageMailed = false;
    fRetryMs = 0;
    fNextTry = QDeadlineTimer(0);
    fLastFailure.clear();
}

void TMailFallback::Check()
{
    if (fJobs.StopRequested()) return;
    // A new outage (or none): its mails start afresh. A mail of an ended outage still running is let end.
    const QDateTime since = fStatus.UnsendableSince();
    if (since != fOutage) ResetOutage(since);
    const QString mailTo = fControls.Text(ctl::Alerts_MailTo).trimmed();
    if (!since.isValid() || mailTo.isEmpty() || fProcess || !fNextTry.hasExpired()) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (since.msecsTo(now) < qint64(fControls.Number(ctl::Alerts_MailAfterMinutes)) * fTiming.minuteMs) return;

    // What waits in the queue: connection alerts first, then the rest, each oldest first. A table that
    // cannot be read was reported when it was opened; from a timer nothing may raise.
    QList<TTableRow> rows;
    try {
        if (fTables.NotSendSMS.IsOpen()) rows = fTables.NotSendSMS.Rows();
    } catch (const std::exception&) {}
    std::stable_partition(rows.begin(), rows.end(),
                          [](const TTableRow& r) { return r[tables::nsNameFile] == TDispatch::QueuedAlertMark(); });
    QSet<QString> keys;
    // One line per text, with every number it waits for: an alert to five administrators is one line.
    QStringList texts;
    QHash<QString, QStringList> numbers;
    QHash<QString, QString> queuedAt;
    for (const TTableRow& r : rows) {
        const QString key = KeyOf(r);
        if (fMailed.contains(key) || keys.contains(key)) continue;
        keys.insert(key);
        const QString text = r[tables::nsTextSMS].trimmed();
        if (!numbers.contains(text)) {
            texts << text;
            queuedAt.insert(text, r[tables::nsData].trimmed());
        }
        numbers[text] << r[tables::nsNomer].trimmed();
    }
    // After the outage's first mail, only a message queued since is news.
    if (fOutageMailed && keys.isEmpty()) return;

    QString error;
    const QStringList to = ParseMailTo(mailTo, &error);
    if (to.isEmpty()) {
        Failed(QStringLiteral("[Alerts] MailTo: ") + error);
        return;
    }
    const QString host = QSysInfo::machineHostName();
    QStringList body;
    body << QStringLiteral("Quellpost на %1 не может отправить SMS с %2.")
                .arg(host, since.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    body << QStringLiteral("Причина: ") + Reason();
    body << QString();
    if (texts.isEmpty()) {
        body << QStringLiteral("Неотправленных сообщений нет.");
    } else {
        body << (fOutageMailed ? QStringLiteral("Новые неотправленные сообщения (%1):")
                               : QStringLiteral("Неотправленные сообщения (%1):"))
                    .arg(keys.size());
        for (const QString& text : texts) {
            QStringList unique = numbers.value(text);
            unique.removeDuplicates();
            body << QStringLiteral("%1 → %2: %3").arg(queuedAt.value(text), unique.join(QStringLiteral(", ")), text);
        }
    }
    body << QString();
    body << QStringLiteral(
        "Сообщения остаются в очереди и будут отправлены по SMS, когда модем снова сможет их отправить.");
    // Texts of the queue can quote a password (an alert's reason of an older version, a folder file): masked
    // as every text that leaves the program.
    const TSecrets& secrets = fLog.Secrets();
    StartMail(to, secrets.Mask(QStringLiteral("Quellpost (%1): SMS не отправляются").arg(host)),
              secrets.Mask(body.join(u'\n') + u'\n'), keys);
}

void TMailFallback::StartMail(const QStringList& aTo, const QString& aSubject, const QString& aBody,
                              const QSet<QString>& aKeys)
{
    fInFlight = aKeys;
    fInFlightOutage = fOutage;
    auto* process = new QProcess(this);
    fProcess = process;
    process->setProgram(Program());
    process->setArguments({QStringLiteral("-t"), QStringLiteral("-oi")});
    process->setStandardOutputFile(QProcess::nullDevice());
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError aError) {
        if (aError == QProcess::FailedToStart)
            MailEnded(QStringLiteral("%1 не запускается (%2)").arg(Program(), process->errorString()));
    });
    connect(process, &QProcess::finished, this, [this, process](int aCode, QProcess::ExitStatus aStatus) {
        if (aStatus != QProcess::NormalExit) {
            MailEnded(QStringLiteral("%1 завершилась аварийно").arg(Program()));
        } else if (aCode != 0) {
            const QString said = CutToLength(QString::fromLocal8Bit(process->readAllStandardError()).simplified(), 300);
            MailEnded(QStringLiteral("%1 завершилась с кодом %2%3")
                          .arg(Program())
                          .arg(aCode)
                          .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said));
        } else {
            MailEnded(QString());
        }
    });
    fTimeout.start(fTiming.mailTimeoutMs);
    process->start();
    // A program that could not start may have been reported (and the mail ended) already.
    if (fProcess != process) return;
    // Written ahead: the process takes it once it runs, and the end of its input ends the message.
    process->write(ComposeMail(aTo, aSubject, aBody, QDateTime::currentDateTime()));
    process->closeWriteChannel();
}

void TMailFallback::MailEnded(const QString& aFailure)
{
    if (!fProcess) return;
    fTimeout.stop();
    QProcess* process = fProcess;
    fProcess = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // Reaped once it is gone; the object lives until then.
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    } else {
        process->deleteLater();
    }
    const int count = int(fInFlight.size());
    const bool sameOutage = fInFlightOutage == fOutage;
    if (aFailure.isEmpty()) {
        fLog.AddTocxMemo_Log(QStringLiteral("Письмо о неотправленных SMS отправлено: %1, сообщений: %2.")
                                 .arg(fControls.Text(ctl::Alerts_MailTo).trimmed())
                                 .arg(count),
                             true, QString(), logstatus::Info);
        if (sameOutage) {
            fMailed.unite(fInFlight);
            fOutageMailed = true;
            fRetryMs = 0;
            fLastFailure.clear();
        }
    } else if (sameOutage) {
        Failed(aFailure);
    }
    fInFlight.clear();
    emit mailEnded(aFailure.isEmpty());
}

void TMailFallback::Failed(const QString& aReason)
{
    // What the mail held is mailed with the next try (it was not marked as mailed).
    fRetryMs = fRetryMs > 0 ? std::min(fRetryMs * 2, kRetryMaxMinutes * fTiming.minuteMs) : fTiming.minuteMs;
    fNextTry = QDeadlineTimer(fRetryMs);
    const QString reason = fLog.Secrets().Mask(aReason);
    if (reason == fLastFailure) return;
    fLastFailure = reason;
    fLog.AddTocxMemo_Log(QStringLiteral("Письмо о неотправленных SMS не отправлено: ") + reason +
                             QStringLiteral(". Повтор позже."),
                         true, QString(), logstatus::Error);
}

}  // namespace qp
