// The virtual modem's outbox file (one JSON object per message part the modem accepted, its PDU under
// "pdu"), decoded: shared by the suites that look at what the application sent.
#pragma once

#include "pdu/pdusms.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace qptest {

struct OutboxPart {
    QString to;
    QString text;
    int partNumber = 0;  // 0 or 1 for a single part
};

inline QList<OutboxPart> ReadOutbox(const QString& aPath)
{
    QList<OutboxPart> out;
    QFile f(aPath);
    if (!f.open(QIODevice::ReadOnly)) return out;
    while (!f.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
        if (o.isEmpty()) continue;
        qp::TqpPduSms sms(false);
        sms.SetAsPDU(o.value(QStringLiteral("pdu")).toString().toStdString());
        out << OutboxPart{QString::fromStdU16String(sms.Phone()), QString::fromStdU16String(sms.Text()),
                          int(sms.PartNumber())};
    }
    return out;
}

inline QStringList OutboxTexts(const QString& aPath)
{
    QStringList out;
    for (const OutboxPart& p : ReadOutbox(aPath)) out << p.text;
    return out;
}

// How many of the parts' texts start with aPrefix.
inline int OutboxTextsStartingWith(const QString& aPath, const QString& aPrefix)
{
    int n = 0;
    for (const QString& text : OutboxTexts(aPath))
        if (text.startsWith(aPrefix)) ++n;
    return n;
}

}  // namespace qptest
