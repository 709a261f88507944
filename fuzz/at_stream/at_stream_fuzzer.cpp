// Fuzz target: arbitrary modem byte streams, cut into arbitrary chunks, into the AT command processor
// with a built-in driver current, mixed with the operations that change its state (sending, expected
// codes, the queue, replayed replies, time-outs, a port that closes). Only assertion: no crash, no
// undefined behaviour, and the working reply stays within its cap.
#include "at/atprocessor.h"
#include "drivers/builtindrivers.h"
#include "platform/qpmemorycomm.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Takes every log line, so the formatting and masking of logged bytes run too.
struct DiscardLog : qp::TqpCustomLog {
    size_t bytes = 0;
    void Add(int, const QByteArray& aText) override { bytes += size_t(aText.size()); }
};

class FuzzProcessor : public qp::TqpCustomATProcessor {
public:
    using TqpCustomATProcessor::DoTimeOut;
    using TqpCustomATProcessor::QueueNext;
};

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "at_stream_fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

// The built-in driver texts parsed once (without the load-time order, which AddDriver applies); each
// input gets a fresh copy, so no matching state or order carries over from one input to the next.
std::unique_ptr<qp::TqpCustomATDriver> freshDriver(size_t aIndex)
{
    static std::vector<std::unique_ptr<qp::TqpCustomATDriver>> parsed = [] {
        std::vector<std::unique_ptr<qp::TqpCustomATDriver>> list;
        for (const auto& entry : qp::drivers::Catalogue()) {
            auto d = std::make_unique<qp::TqpCustomATDriver>();
            if (const auto text = qp::drivers::TextByName(entry.name)) d->LoadFromString(*text, {});
            list.push_back(std::move(d));
        }
        return list;
    }();
    const qp::TqpCustomATDriver& src = *parsed[aIndex];
    auto d = std::make_unique<qp::TqpCustomATDriver>();
    for (int32_t i = 0; i < src.ResponseCount(); ++i)
        d->AppendResponse(std::make_unique<qp::TCommEventNew>(src.Responses(i)));
    for (int32_t i = 0; i < src.CommandCount(); ++i)
        d->AppendCommand(std::make_unique<qp::TATCommand>(src.Commands(i)));
    for (int32_t i = 0; i < src.SettingCount(); ++i)
        d->AppendSetting(std::make_unique<qp::TATCommand>(src.Settings(i)));
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    app();
    FuzzedDataProvider fdp(data, size);
    qp::TqpMemoryComm comm;
    FuzzProcessor proc;
    DiscardLog log;
    proc.SetLog(&log);
    proc.SetComm(&comm);
    proc.SetActive(true);
    proc.SetReplyOkPause(0);
    comm.Open();

    const auto catalogue = qp::drivers::Catalogue();
    const int choice = fdp.ConsumeIntegralInRange<int>(0, int(catalogue.size()));
    if (choice < int(catalogue.size())) {
        proc.AddDriver(freshDriver(size_t(choice)));
        proc.SetDriverIndex(0);
    }
    static const int32_t codes[] = {0, 1, 3, 8, 101, 102, 103, 104, 105, 106, 107, 109, 111, -1};

    while (fdp.remaining_bytes() > 0) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 11)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const std::string chunk = fdp.ConsumeBytesAsString(fdp.ConsumeIntegralInRange<size_t>(1, 96));
            comm.Feed(QByteArray(chunk.data(), qsizetype(chunk.size())));
            break;
        }
        case 4: proc.CmdSend(QByteArray("AT+CSQ\r")); break;
        case 5: proc.SetExpectedReply(codes[fdp.ConsumeIntegralInRange<size_t>(0, std::size(codes) - 1)]); break;
        case 6: {
            proc.QueueClear();
            const int n = fdp.ConsumeIntegralInRange<int>(0, 4);
            for (int i = 0; i < n; ++i) proc.QueueAddText(QStringLiteral("AT\r"));
            proc.QueueAddCommand(fdp.ConsumeIntegralInRange<int32_t>(-1, 2));
            proc.QueueStart();
            break;
        }
        case 7: {
            const std::string text = fdp.ConsumeRandomLengthString(128);
            proc.ReplyParseText(QString::fromLatin1(text.data(), qsizetype(text.size())));
            break;
        }
        case 8: proc.DoTimeOut(); break;
        case 9: proc.QueueNext(); break;
        case 10:
            if (comm.IsOpen())
                comm.Close();
            else
                comm.Open();
            break;
        case 11: {
            const std::string text = fdp.ConsumeRandomLengthString(64);
            proc.CmdSend(QByteArray(text.data(), qsizetype(text.size())));
            (void)proc.StripResultCodes(
                proc.CollapseTokens(proc.ExpandTokens(QString::fromLatin1(text.data(), qsizetype(text.size())))));
            break;
        }
        }
        if (proc.WorkingReply().sData.size() > qp::TqpCustomATProcessor::kMaxReplyBytes) std::abort();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
