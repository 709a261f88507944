// Fuzz target: arbitrary bytes (UTF-8) as a connection text or log line through MaskConnectionSecrets; then
// the same text followed by ";PWD=<secret>;" must not show that secret more often than the text itself did,
// whatever came before it (braces, quotes, URIs, keys left open). The reason an alert shows for such a
// message (ShortReason) keeps within its length and shows no secret either.
#include "app/connchecker.h"
#include "app/connprobe.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(aData), qsizetype(aSize));
    (void)qp::MaskConnectionSecrets(text);

    static const QString secret = QStringLiteral("Zq7Secret");
    const QString masked = qp::MaskConnectionSecrets(text + QStringLiteral(";PWD=") + secret + QStringLiteral(";"));
    if (masked.count(secret) > text.count(secret)) std::abort();

    const QString reason = qp::TConnectionChecker::ShortReason(text + QStringLiteral(";PWD=") + secret + QStringLiteral(";"));
    if (reason.size() > qp::TConnectionChecker::kReasonLength) std::abort();
    if (reason.count(secret) > text.count(secret)) std::abort();
    return 0;
}
