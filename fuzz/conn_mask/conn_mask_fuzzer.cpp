// Fuzz target: arbitrary bytes (UTF-8) as a connection text or log line through MaskConnectionSecrets; then
// the same text followed by a planted secret in each form a driver reads (ODBC plain and braced, libpq plain
// with an escaped blank and quoted, sslpassword, a URI's password and query parameter): no part of the
// planted secret may show more often than the text itself showed it, whatever came before it (braces,
// quotes, URIs, keys left open). The reason an alert shows for such a text (ShortReason) keeps within its
// length and shows no more of a planted secret either.
#include "app/alerting/connchecker.h"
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
    };
    static const QString head = QStringLiteral("Zq7Head"), tail = QStringLiteral("Wx8Tail");
    for (const auto& f : kForms) {
        const QString planted = text + QLatin1String(f.before) + head + QLatin1String(f.between) + tail + QLatin1String(f.after);
        const QString masked = qp::MaskConnectionSecrets(planted);
        if (masked.count(head) > text.count(head) || masked.count(tail) > text.count(tail)) std::abort();
        const QString reason = qp::TConnectionChecker::ShortReason(planted);
        if (reason.size() > qp::TConnectionChecker::kReasonLength) std::abort();
        if (reason.count(head) > text.count(head) || reason.count(tail) > text.count(tail)) std::abort();
    }
    return 0;
}
