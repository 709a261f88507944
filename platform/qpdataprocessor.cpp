/*
 * Pairs one comm with one data processor, each holding a pointer to the other, and keeps both
 * pointers matched when either side is relinked or destroyed. Received chunks go from the comm to
 * its processor's DoProcessing, which by default hands them on down a chain of processors. A send
 * runs through the optional OnDataSend hook and then the comm's WriteBytes. On open and close the
 * processor is told before the comm emits its signal.
 */
#include "qpdataprocessor.h"

#include <cstdarg>
#include <cstdio>

namespace qp {

// ---- TqpCustomComm ------------------------------------------------------------------------------

TqpCustomComm::TqpCustomComm(QObject* parent) : QObject(parent) {}

// The processor's back pointer is cleared only while it still points here, so a destroyed comm
// leaves no processor pointing at it.
TqpCustomComm::~TqpCustomComm()
{
    if (fDataProcessor && fDataProcessor->fComm == this) fDataProcessor->fComm = nullptr;
}

void TqpCustomComm::SetDataProcessor(TqpCustomDataProcessor* aProcessor)
{
    if (fDataProcessor == aProcessor) return;
    if (fDataProcessor && fDataProcessor->fComm == this) fDataProcessor->fComm = nullptr;
    fDataProcessor = aProcessor;
    if (aProcessor) {
        // A processor has one comm: its former comm loses its forward link, keeping the pairing
        // one-to-one on both sides.
        if (aProcessor->fComm && aProcessor->fComm != this) aProcessor->fComm->fDataProcessor = nullptr;
        aProcessor->fComm = this;
    }
}

void TqpCustomComm::DeliverReceived(const QByteArray& aChunk)
{
    if (aChunk.isEmpty() || !fDataProcessor) return;
    int result = 0;
    // The result the processors set is not used here.
    fDataProcessor->DoProcessing(aChunk.constData(), aChunk.size(), result);
}

void TqpCustomComm::NotifyOpened()
{
    if (fDataProcessor) fDataProcessor->DoOpened();
    emit opened();
}

void TqpCustomComm::NotifyClosed()
{
    if (fDataProcessor) fDataProcessor->DoClosed();
    emit closed();
}

// ---- TqpCustomDataProcessor ---------------------------------------------------------------------

TqpCustomDataProcessor::TqpCustomDataProcessor(QObject* parent) : QObject(parent)
{
    fTimer.setSingleShot(true);
    connect(&fTimer, &QTimer::timeout, this, [this] { DoTimer(); });
}

TqpCustomDataProcessor::~TqpCustomDataProcessor()
{
    if (fComm) fComm->SetDataProcessor(nullptr);
}

void TqpCustomDataProcessor::SetComm(TqpCustomComm* aComm)
{
    if (fComm == aComm) return;
    if (fComm) fComm->SetDataProcessor(nullptr);
    // The comm's SetDataProcessor sets both pointers; SetComm(nullptr) ends with fComm null
    // through the call above.
    if (aComm) aComm->SetDataProcessor(this);
}

void TqpCustomDataProcessor::SetDataProcessor(TqpCustomDataProcessor* aNext)
{
    // A chain that leads back here would pass every chunk round for ever.
    for (TqpCustomDataProcessor* p = aNext; p; p = p->fDataProcessor)
        if (p == this) return;
    fDataProcessor = aNext;
}

bool TqpCustomDataProcessor::IsPortOpen() const { return fComm && fComm->IsOpen(); }

void TqpCustomDataProcessor::DoProcessing(const char* aData, qsizetype aLen, int& aResult)
{
    if (fDataProcessor) fDataProcessor->DoProcessing(aData, aLen, aResult);
}

bool TqpCustomDataProcessor::DataSend(const QByteArray& aData)
{
    if (OnDataSend) {
        bool handled = false;
        OnDataSend(this, aData, handled);
        if (handled) return true;
    }
    if (!IsPortOpen()) return false;
    const qint64 written = fComm->WriteBytes(aData);
    // A failed write (-1) is logged as 0 bytes; true only when WriteBytes reports all of aData
    // written.
    LogFormat(dlDebug, "DoDataSend: %u bytes", unsigned(written < 0 ? 0 : written));
    return written == aData.size();
}

void TqpCustomDataProcessor::LogAdd(int aLevel, const QByteArray& aText) const
{
    if (fLog) fLog->Add(aLevel, fLogPrefix + aText);
}

void TqpCustomDataProcessor::LogFormat(int aLevel, const char* aFormat, ...) const
{
    if (!fLog) return;
    va_list args;
    va_start(args, aFormat);
    va_list copy;
    va_copy(copy, args);
    // This first pass only measures; args is copied because a va_list cannot be walked twice. The
    // second pass writes n + 1 bytes, the terminator going into the slot QByteArray keeps past
    // size(). When n <= 0 the text logged is empty.
    const int n = std::vsnprintf(nullptr, 0, aFormat, copy);
    va_end(copy);
    QByteArray text;
    if (n > 0) {
        text.resize(n);
        std::vsnprintf(text.data(), size_t(n) + 1, aFormat, args);
    }
    va_end(args);
    LogAdd(aLevel, text);
}

void TqpCustomDataProcessor::DoOpened() { LogAdd(dlDebug, "Medium Opened"); }

void TqpCustomDataProcessor::DoClosed() { LogAdd(dlDebug, "Medium Closed"); }

// A negative delay becomes 0, so DoTimer runs once at the next turn of the event loop.
void TqpCustomDataProcessor::TimerStart(int aMs) { fTimer.start(aMs < 0 ? 0 : aMs); }

void TqpCustomDataProcessor::TimerStop() { fTimer.stop(); }

}  // namespace qp
