// TqpNoticeReader: the lines after a notice's header (see qpnoticereader.h), collected byte by byte.
#include "gsm/qpnoticereader.h"
#include "gsm/qpgsm_p.h"

namespace qp {

using namespace gsm_detail;

const TqpNoticeKind* TqpNoticeReader::KindOf(int32_t aCode) const
{
    for (const TqpNoticeKind& k : fKinds)
        if (k.code == aCode) return &k;
    return nullptr;
}

const TqpNoticeKind* TqpNoticeReader::KindIn(TgsmState aState) const
{
    for (const TqpNoticeKind& k : fKinds)
        if (k.state == aState) return &k;
    return nullptr;
}

void TqpNoticeReader::Begin(const TqpNoticeKind& aKind)
{
    fKind = &aKind;
    fText.clear();
    // A line followed by a PDU line ends at its second CR and a plain line at its first; LinesLeft
    // counts those ends down to 0.
    fLinesLeft = aKind.shape == nsLineAndPdu ? 2 : 1;
}

bool TqpNoticeReader::Feed(const TqpNoticeKind& aKind, uint8_t aCh)
{
    // A byte for a kind other than the one begun last restarts the text, so a line cut short by
    // another notice is dropped rather than joined to it.
    if (fKind != &aKind) Begin(aKind);
    const QChar c = QChar(char16_t(aCh));
    const bool cr = aCh == 13;
    if (aKind.shape == nsLine) {
        if (!cr) {
            fText.append(c);
            return false;
        }
        // The closing CR is not added to the text.
        fLinesLeft = 0;
        return true;
    }
    return feedTwoLineByte(fText, fLinesLeft, aCh);
}

}  // namespace qp
