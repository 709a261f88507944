// Throughput of the SMS PDU codec. Each benchmark also reports allocs_per_op: heap allocations per
// encoded or decoded PDU, counted by the replaced global operator new below.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "pdu/pdusms.h"

namespace {
std::atomic<std::size_t> gAllocations{0};
}

// The replacements pair malloc with free; GCC cannot see that they belong together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using qp::TqpPduSms;

std::u16string Repeat(std::u16string_view s, std::size_t n)
{
    std::u16string out;
    while (out.size() < n) out += s;
    out.resize(n);
    return out;
}

TqpPduSms Outgoing(const std::u16string& text)
{
    TqpPduSms sms(false);
    sms.SetPhone(u"+79161234567");
    sms.SetAutoCutText(true);
    sms.SetText(text);
    sms.SetPartId(42);
    return sms;
}

void CountAllocations(benchmark::State& state, std::size_t before)
{
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations()));
}

// Reading AsPDU: the result string is the one allocation.
void EncodeOne(benchmark::State& state, const std::u16string& text, int part)
{
    TqpPduSms sms = Outgoing(text);
    sms.SetPartNumber(part);
    const std::size_t before = gAllocations.load();
    for (auto _ : state) {
        std::string pdu = sms.AsPDU();
        benchmark::DoNotOptimize(pdu.data());
    }
    CountAllocations(state, before);
}

void BM_Encode7bit160(benchmark::State& state)
{
    EncodeOne(state, Repeat(u"Database billing is down since 07:16, check the server. ", 160), 1);
}
BENCHMARK(BM_Encode7bit160);

void BM_EncodeUcs2_70(benchmark::State& state)
{
    EncodeOne(state,
              Repeat(u"\u0411\u0430\u0437\u0430 \u0434\u0430\u043D\u043D\u044B\u0445 "
                     u"\u043D\u0435\u0434\u043E\u0441\u0442\u0443\u043F\u043D\u0430. ",
                     70),
              1);
}
BENCHMARK(BM_EncodeUcs2_70);

// Each part of a 1,000-character 7-bit message (7 parts: 6 x 153 + 82).
void BM_Encode1000CharPart(benchmark::State& state)
{
    EncodeOne(state, Repeat(u"Connection check failed for billing, warehouse and archive [timeout]. ", 1000),
              static_cast<int>(state.range(0)));
}
BENCHMARK(BM_Encode1000CharPart)->DenseRange(1, 7);

// Assigning AsPDU on a reused record: the record's strings keep their storage, so a decode allocates
// nothing once warm.
void DecodeOne(benchmark::State& state, const char* pdu)
{
    TqpPduSms sms(true);
    const std::string hex = pdu;
    sms.SetAsPDU(hex);
    if (sms.Error()) state.SkipWithError("does not decode");
    const std::size_t before = gAllocations.load();
    for (auto _ : state) {
        sms.SetAsPDU(hex);
        benchmark::DoNotOptimize(sms.Text().data());
    }
    CountAllocations(state, before);
}

void BM_DecodeDeliver(benchmark::State& state)
{
    DecodeOne(state, "07910700000000F1040B912143658709F100001101917061002108C834888E2ECBCB");
}
BENCHMARK(BM_DecodeDeliver);

void BM_DecodeSubmit(benchmark::State& state) { DecodeOne(state, "0011000B912143658709F10000AA04D4F29C0E"); }
BENCHMARK(BM_DecodeSubmit);

void BM_DecodeStatusReport(benchmark::State& state)
{
    DecodeOne(state, "00062A0B912143658709F1110191706100211101917071002100");
}
BENCHMARK(BM_DecodeStatusReport);

// A full 160-septet concatenated part, the longest 7-bit PDU.
void BM_DecodeConcatenatedPart(benchmark::State& state)
{
    TqpPduSms sms = Outgoing(Repeat(u"Connection check failed. ", 400));
    static const std::string pdu = sms.AsPDU();
    DecodeOne(state, pdu.c_str());
}
BENCHMARK(BM_DecodeConcatenatedPart);

// A 70-character UCS2 DELIVER.
void BM_DecodeUcs2Deliver(benchmark::State& state)
{
    TqpPduSms sms(true);
    sms.SetPhone(u"79161234567");
    sms.SetText(Repeat(u"\u0411\u0430\u0437\u0430 \u0434\u0430\u043D\u043D\u044B\u0445. ", 70));
    sms.SetDateTime(qp::EncodeDateTime(2026, 12, 12, 21, 0, 0));
    static const std::string pdu = sms.AsPDU();
    DecodeOne(state, pdu.c_str());
}
BENCHMARK(BM_DecodeUcs2Deliver);

}  // namespace

BENCHMARK_MAIN();
