// Matcher throughput: bytes per second through TqpCustomATProcessor::DoProcessing with the Nokia 6230i
// driver current, on a transcript of what such a phone sends during a working session (echo, command
// replies, final codes, SMS list items with PDUs, the prompt, send reports, new-message and call notices).
#include "at/atprocessor.h"
#include "drivers/builtindrivers.h"
#include "platform/qpmemorycomm.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

QByteArray sessionTranscript()
{
    const char* pieces[] = {
        "ATE0\r\r\nOK\r\n",
        "\r\nNokia\r\n\r\nOK\r\n",
        "\r\nNokia 6230i\r\n\r\nOK\r\n",
        "\r\nV 03.88\r\n07-06-06\r\nRM-72\r\n(c) NMP.\r\n\r\nOK\r\n",
        "\r\n+CPIN: READY\r\n\r\nOK\r\n",
        "\r\n356951001234567\r\n\r\nOK\r\n",
        "\r\n250991234567890\r\n\r\nOK\r\n",
        "\r\n+CPMS: \"ME\",3,150,\"ME\",3,150,\"ME\",3,150\r\n\r\nOK\r\n",
        "\r\n+CBC: 0,78\r\n\r\nOK\r\n",
        "\r\n+CSQ: 20,0\r\n\r\nOK\r\n",
        "\r\nOK\r\n",
        "\r\n> ",
        "\r\n+CMGS: 12\r\n\r\nOK\r\n",
        "\r\n+CMTI: \"ME\",4\r\n",
        "\r\n+CMGL: 1,1,,24\r\n0791947106004034040C9194713056789000003150521172302105C8329BFD06\r\n"
        "+CMGL: 2,0,,26\r\n0791947106004034040C91947130567890000831505211723021084100420043\r\n\r\nOK\r\n",
        "\r\nRING\r\n\r\n+CLIP: \"+79123456789\",145\r\n",
        "\r\nERROR\r\n",
        "\r\n+CMS ERROR: 500\r\n",
        "\r\n+CDS: 25\r\n07919471060040340006D60B911326880736F4111011719551401110117195714000\r\n",
    };
    QByteArray one;
    for (const char* p : pieces) one += p;
    QByteArray all;
    while (all.size() < 1024 * 1024) all += one;
    return all;
}

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "qp_bench_at";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

struct Setup {
    qp::TqpMemoryComm comm;
    qp::TqpCustomATProcessor proc;
    Setup()
    {
        app();
        const auto text = qp::drivers::TextByName(std::string_view("qpgsm_Nokia6230i"));
        proc.AddDriverFromText(QStringLiteral("Nokia 6230i"),
                               QString::fromLatin1(text->data(), qsizetype(text->size())));
        proc.SetDriverIndex(0);
        proc.SetComm(&comm);
        proc.SetActive(true);
        comm.Open();
    }
};

// The transcript in chunks of the given size (a serial read hands over what has come, often a line).
void BM_DoProcessing(benchmark::State& state)
{
    Setup s;
    const QByteArray transcript = sessionTranscript();
    const qsizetype chunk = qsizetype(state.range(0));
    int r = 0;
    for (auto _ : state) {
        for (qsizetype at = 0; at < transcript.size(); at += chunk)
            s.proc.DoProcessing(transcript.constData() + at, std::min(chunk, transcript.size() - at), r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * transcript.size());
}
BENCHMARK(BM_DoProcessing)
    ->Arg(4096)
    ->Arg(64)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same while an exchange waits for OK: every recognised reply completes it (log off).
void BM_DoProcessingWaiting(benchmark::State& state)
{
    Setup s;
    s.proc.SetReplyOkPause(0);
    const QByteArray transcript = sessionTranscript();
    int r = 0;
    for (auto _ : state) {
        s.proc.CmdSend("AT\r");
        s.proc.DoProcessing(transcript.constData(), transcript.size(), r);
        s.comm.TakeWritten();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * transcript.size());
}
BENCHMARK(BM_DoProcessingWaiting)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
