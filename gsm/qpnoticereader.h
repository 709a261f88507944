// TqpNoticeReader: reads the line that follows the header of an unsolicited notice or of a reply line
// read the same way, in one buffer. The driver's patterns recognise the header (+CMTI:, +CMT:, +CLIP:,
// +CMGS:, +CMS ERROR: ...) and give it a result code; a table of kinds (TqpNoticeKind) tells by that code
// what follows the header (one line, or a line and the PDU line of a delivered message), the state the
// line is read in, and the modem component's handler its text goes to once it has ended. The component
// feeds the reader the bytes after the header one at a time; how the reads that bring them are cut does
// not matter.
#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace qp {

class TqpGsm;
enum TgsmState : uint8_t;  // gsm/qpgsm.h

// What follows the header of a line.
enum TqpNoticeShape : uint8_t {
    nsLine = 0,    // the rest of the header's line, up to its CR (the CR is not part of the text)
    nsLineAndPdu,  // the rest of the header's line and the PDU line after it (TS 27.005 +CMT/+CDS in PDU
                   // mode), up to the PDU line's CR; CRs and line feeds kept, a blank line before the PDU
                   // line skipped
};

struct TqpNoticeKind {
    int32_t code;  // result code the driver texts give the header's pattern
    TgsmState state;
    TqpNoticeShape shape;
    bool unsolicited;  // a notice the device writes on its own: none of its bytes belong to a reply
    void (TqpGsm::*handler)(const QString& aText);  // takes the text once the line has ended
};

class TqpNoticeReader {
public:
    explicit TqpNoticeReader(std::span<const TqpNoticeKind> aKinds) : fKinds(aKinds) {}

    // The kind of a result code, or of the state a line is read in; nullptr when none has it.
    const TqpNoticeKind* KindOf(int32_t aCode) const;
    const TqpNoticeKind* KindIn(TgsmState aState) const;

    // A header of aKind was recognised: its text starts empty (a line it cut short is dropped).
    void Begin(const TqpNoticeKind& aKind);
    // One byte after the header of a line of aKind; true when it ended the line (Text() holds the whole
    // text). A line of a kind other than the one begun last starts empty.
    bool Feed(const TqpNoticeKind& aKind, uint8_t aCh);

    const QString& Text() const { return fText; }
    // Line ends still to come before the line of the kind begun last has ended (0 once it has).
    int32_t LinesLeft() const { return fLinesLeft; }

private:
    std::span<const TqpNoticeKind> fKinds;
    const TqpNoticeKind* fKind = nullptr;
    QString fText;
    int32_t fLinesLeft = 0;
};

}  // namespace qp
