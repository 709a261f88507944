// The texts of one connection alert ("False:", "True:" or a reminder) within the length limit, so that no
// connection is left out without a word. In this order, the first that fits:
//   1. one text, each name with its reason ("False:billing (timeout);crm (refused)");
//   2. the same with the reasons cut shorter, then without reasons;
//   3. the names in several texts, each starting with the head ("False:billing;crm", "False:stock"), up
//      to aMaxTexts;
//   4. more names than fit: the count in front ("False: 2500 из 5000: db00001; db00003"), as many texts
//      as allowed, the last ending with the count of the names left out ("… и ещё 2490").
// Each text says which names it names or counts, so that the caller marks as alerted only what a text it
// handed to the modem (or queued) told of.
#pragma once

#include <QList>
#include <QString>

namespace qp {

struct TAlertName {
    QString description;
    QString reason;  // ShortReason of the failure; empty: none shown
};

struct TAlertText {
    QString text;
    QList<int> covers;  // indexes into the names: named in the text, or counted by its "… и ещё N"
};

// aHead: "False:" or "True:"; aTotal: the connections the pass tested (for the count in front); aLimit:
// the length limit; aMaxTexts: at most this many texts (at least one is made); aWithReason: [Alerts] Reason.
QList<TAlertText> ComposeAlert(const QString& aHead, const QList<TAlertName>& aNames, int aTotal, int aLimit,
                               int aMaxTexts, bool aWithReason);

}  // namespace qp
