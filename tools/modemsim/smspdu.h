// Small self-contained SMS PDU helpers for the virtual modem: building SMS-DELIVER and
// SMS-STATUS-REPORT PDUs (TS 23.040 9.2.2.1, 9.2.2.3) and reading the few fields of a
// submitted SMS-SUBMIT that the modem itself looks at (TS 23.040 9.2.2.2).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qpsim {

// One PDU as the modem hands it to the terminal: upper-case hex including the SMSC field,
// and the TPDU length in octets (the SMSC field not counted), as +CMT/+CMGR/+CMGL report it.
struct HexPdu {
    QByteArray hex;
    int tpduLength = 0;
};

// True when every character has a code in the GSM 7-bit default alphabet or its
// extension table (TS 23.038 6.2.1).
bool fitsGsm7(const QString& text);

// SMS-DELIVER parts for an incoming text from `sender`: GSM 7-bit when the text fits the
// default alphabet, UCS2 otherwise; split into concatenated parts (8-bit reference IE,
// TS 23.040 9.2.3.24.1) when it does not fit one message.
QList<HexPdu> buildDeliver(const QString& smsc, const QString& sender, const QString& text, const QDateTime& timestamp,
                           int concatRef);

// SMS-STATUS-REPORT for message reference `reference` sent to `recipient`;
// `status` is TP-ST (0 = received by the recipient).
HexPdu buildStatusReport(const QString& smsc, int reference, const QString& recipient, const QDateTime& submitted,
                         const QDateTime& done, int status);

// SMS-SUBMIT for a text entered in text mode (AT+CMGF=1).
HexPdu buildSubmit(const QString& recipient, const QString& text);

// What the modem reads from a submitted PDU before passing it on.
struct SubmitInfo {
    bool ok = false;                     // well-formed hex, SMS-SUBMIT type, length consistent
    QString error;                       // why not
    int tpduLength = 0;                  // octets after the SMSC field
    QString recipient;                   // TP-DA
    bool statusReportRequested = false;  // TP-SRR
};
SubmitInfo readSubmit(const QByteArray& hex);

// Semi-octet address field body (TS 23.040 9.1.2.5): digits swapped, F-padded.
QByteArray encodeSemiOctets(const QString& digits);
// The TS 23.040 9.2.3.11 time stamp of `t` (local time with its offset).
QByteArray encodeTimestamp(const QDateTime& t);

}  // namespace qpsim
