// Fuzz target: arbitrary bytes (UTF-8) as a connection text or log line through MaskConnectionSecrets; then
// the same text followed by a planted secret in each form a driver reads (ODBC plain and braced, pqopt={...};
// libpq plain with an escaped blank or a no-break space, quoted; sslpassword; a URI's password
// holding '?', '#' or a blank, its query parameter with an encoded key or a '#'): no part of the planted
// secret may show more often than the text itself showed it, whatever came before it (braces, quotes, URIs,
// keys left open). (A libpq value holding ";x=" is not planted: after an arbitrary text it is as well an
// ODBC attribute of its own; the table tests read it with the driver named.) The reason an alert shows for
// such a text (ShortReason) keeps within its length and shows no more of a planted secret either. The secrets found for the planted text (ConnectionSecrets, as the
// connection checker registers them) also mask a driver's error that quotes the value as written.
#include "app/alerting/connchecker.h"
#include "app/core/secrets.h"
#include "app/probes/connprobe.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(aData), qsizetype(aSize));
    (void)qp::MaskConnectionSecrets(text);

    // Each secret is two marked halves; the form puts a blank, ';' or '}' between them where its driver
    // reads that as part of the value.
    static const struct {
        const char* before;
        const char* between;
        const char* after;
    } kForms[] = {
        {";PWD=", "", ";"},
        {";PWD={", ";", "}"},
        {";Password={", "}}", "};"},
        {" password=", "\\ ", ""},
        {" password='", " ", "'"},
        {" sslpassword=", "", " "},
        {" postgresql://u:", "", "@h/db"},
        {" postgresql://h/db?password=", "", "&x=1"},
        {" postgresql://u:", "?# ", "@h/db"},
        {" postgresql://h/db?pass%77ord=", "", "&x=1"},
        {" postgresql://h/db?password=", "#", ""},
        {" password=", "\xc2\xa0", " host=h"},
        {";pqopt={sslpassword=", "", "}"},
        {";pqopt={password=", "", "};UID=u"},
        {" postgresql://u:", "%zz", "@h/db"},
    };
    static const QString head = QStringLiteral("Zq7Head"), tail = QStringLiteral("Wx8Tail");
    for (const auto& f : kForms) {
        const QString planted =
            text + QLatin1String(f.before) + head + QLatin1String(f.between) + tail + QLatin1String(f.after);
        const QString masked = qp::MaskConnectionSecrets(planted);
        if (masked.count(head) > text.count(head) || masked.count(tail) > text.count(tail)) std::abort();
        const QString reason = qp::TConnectionChecker::ShortReason(planted);
        if (reason.size() > qp::TConnectionChecker::kReasonLength) std::abort();
        if (reason.count(head) > text.count(head) || reason.count(tail) > text.count(tail)) std::abort();
        // libpq's refusal of a URI value it cannot decode quotes the value as it was written.
        if (!QLatin1String(f.before).contains(QLatin1String("://"))) continue;
        const QString refusal =
            QStringLiteral("invalid percent-encoded token: \"%1\"").arg(head + QString::fromUtf8(f.between) + tail);
        const QString said = qp::TSecrets::MaskValues(refusal, qp::ConnectionSecrets(QString(), planted));
        if (said.contains(head) || said.contains(tail)) std::abort();
    }
    return 0;
}
