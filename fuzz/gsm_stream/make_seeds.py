#!/usr/bin/env python3
"""Writes the seed inputs of gsm_stream_fuzzer from modem transcripts.

Usage: make_seeds.py OUTDIR

Layout (see gsm_stream_fuzzer.cpp): piece bytes from the front; from the end the new-message mode,
the operation, the driver byte (bits 0-3; bit 6: the application deletes a
received message; bit 7: a PIN is set), the time-out code, then one length code per piece
(0 = a pause of one reply time-out).
"""
import hashlib
import os
import sys

NOTIFY_ONLY, SKIP_SAVE, READ = 0, 1, 2
OP_INIT, OP_DETECT, OP_UPDATE, OP_SEND, OP_SEND_CONFIRM, OP_SEND_LONG, OP_LIST, OP_LIST_UNREAD = (
    0, 3, 4, 5, 6, 7, 8, 10)
OP_BOOK, OP_DIAG, OP_NONE = 11, 12, 13
# Opened quietly and left alone: only the notices of the pieces (any code from 13 up starts nothing).
OP_QUIET = OP_NONE
# Bits of the time-out byte above the time-out code: what handlers start from events.
PROGRESS_READS_AGAIN, PROGRESS_SYNC, PROGRESS_DIAG = 1 << 2, 2 << 2, 3 << 2
DIAG_READS_BOOK, DIAG_RAW, DIAG_LIST = 1 << 4, 2 << 4, 3 << 4
ITEMS_ACT, ENDS_ACT = 0x40, 0x80
PAUSE = None

# SMS-DELIVER PDUs captured from real devices (service-centre field first).
PDU_DELIVER = b"0791534850020200040C9153486507895500006090608164138004D4F29C0E"
PDU_DELIVER_UDH = (b"0791246020099990400C91247042972767000070107031107440A005000301020182E8B71A040FDBD96516881E5E83"
                   b"DA65907D5C968741EEF49AFC06B9CBEFB53C4C66B34061771AE42EEBDDE1799AED4EB34161D0BA0E7F93D3F63A483D"
                   b"2FB74161771AE42ED7E7EE3A3BCC0285C720FABB5D07B5DF6390BB3C1FA3C3FA32FBAD4BB940D43219342F83C6E8FC"
                   b"9C1E6E83E0F2F0F86D0FD3416150FBAD77874169903B0CA2BF41")
PDU_DELIVER_2 = b"0791198948004544040C9119894882006200007050307040042206CF35689E9603"

OK = b"\r\nOK\r\n"


def pieces_of(parts):
    """Cuts every part into pieces of at most 64 bytes; PAUSE stays a pause."""
    out = []
    for p in parts:
        if p is PAUSE:
            out.append(PAUSE)
            continue
        for i in range(0, len(p), 64):
            out.append(p[i:i + 64])
    return out


def build(mode, op, driver, pin, timeout_code, parts):
    pieces = pieces_of(parts)
    front = b"".join(p for p in pieces if p is not PAUSE)
    codes = bytes(0 if p is PAUSE else len(p) for p in pieces)
    header = bytes([timeout_code, driver | (0x80 if pin else 0), op, mode])
    # Numbers are taken from the end: header last-first, then the length codes in piece order.
    return front + codes[::-1] + header


def nokia_init(pin_state=b"READY"):
    return [
        OK,  # AT
        OK,  # ATZ
        OK,  # ATE0
        b"\r\nNokia\r\n" + OK,  # +CGMI
        b"\r\nNokia 6230i\r\n" + OK,  # +CGMM
        b"\r\nV 03.80\r\n" + OK,  # +CGMR
        b"\r\n+CPIN: " + pin_state + b"\r\n" + OK,  # +CPIN?
        b"\r\n351234567890123\r\n" + OK,  # +CGSN
        b"\r\n250011234567890\r\n" + OK,  # +CIMI
        b"\r\n+CPMS: \"SM\",3,30,\"SM\",3,30,\"SM\",3,30\r\n" + OK,
        b"\r\n+CBC: 0,85\r\n" + OK,
        b"\r\n+CSQ: 17,99\r\n" + OK,
        OK,  # +CMGF=0
        OK,  # +CNMI
        OK,  # +CLIP=1
    ]


def book_reading():
    return [
        OK,  # +CPBS="ME"
        b"\r\n+CPBS: \"ME\",2,10\r\n" + OK,
        b"\r\n+CPBR: (1-10),40,18\r\n" + OK,
        OK,  # +CSCS="UCS2"
        b"\r\n+CPBR: 1,\"+79161234567\",145,\"0410043D043D0430\"\r\n" + OK,
        b"\r\n+CPBR: 2,\"112\",129,\"\"\r\n" + OK,
        OK,  # +CSCS="PCCP437"
    ]


def diagnostics(steps=6):
    return [b"\r\nanswer\r\n" + OK] * steps + [b"\r\n+CMTI: \"SM\",1\r\n", b"\r\nERROR\r\n"]


SEEDS = {
    "book_progress_reads_again": build(NOTIFY_ONLY, OP_BOOK, 0, False, 3 | PROGRESS_READS_AGAIN,
                                       book_reading()[:5] + book_reading()),
    "book_progress_sync": build(NOTIFY_ONLY, OP_BOOK, 0, False, 3 | PROGRESS_SYNC,
                                book_reading()[:5] + [b"\r\n+CBC: 0,85\r\n" + OK] + book_reading()[5:]),
    "book_progress_diag": build(NOTIFY_ONLY, OP_BOOK, 0, False, 3 | PROGRESS_DIAG, book_reading()[:5] + diagnostics()),
    "book_error_restore": build(NOTIFY_ONLY, OP_BOOK, 0, False, 3 | ENDS_ACT,
                                book_reading()[:4] + [b"\r\n+CME ERROR: 21\r\n", OK] + diagnostics()),
    "diag_starts_reading": build(NOTIFY_ONLY, OP_DIAG, 0, False, 3 | DIAG_READS_BOOK, diagnostics(2) + book_reading()),
    "diag_raw_and_list": build(NOTIFY_ONLY, OP_DIAG, 0, False, 3 | DIAG_RAW | ENDS_ACT, diagnostics(3) + [OK] * 4),
    "init_then_operations": build(NOTIFY_ONLY, OP_INIT, 0, False, 3 | ENDS_ACT | ITEMS_ACT,
                                  nokia_init() + diagnostics(4) + [b"\r\nRING\r\n", OK]),
    "init_ready": build(NOTIFY_ONLY, OP_INIT, 0, False, 3, nokia_init()),
    "init_sim_pin": build(NOTIFY_ONLY, OP_INIT, 0, True, 3,
                          nokia_init(b"SIM PIN")[:7] + [OK] + nokia_init()[7:]),
    "init_error_mid": build(NOTIFY_ONLY, OP_INIT, 0, False, 3,
                            nokia_init()[:6] + [b"\r\n+CME ERROR: 10\r\n"]),
    "detect_wavecom": build(NOTIFY_ONLY, OP_DETECT, 0, False, 0,
                            [b"\r\nERROR\r\n"] * 4 + [PAUSE] * 6 +
                            [b"\r\nWAVECOM MODEM\r\n" + OK, b"\r\nMULTIBAND  900E  1800\r\n" + OK]),
    "cmti_notify": build(NOTIFY_ONLY, OP_QUIET, 0, False, 3,
                         [b"\r\n+CMTI: \"SM\",3\r\n", b"\r\n+CMTI: \"ME\",35\r\n", b"\r\n+CPMS: 5,30,5,30,5,30\r\n" + OK]),
    "cmti_delete": build(NOTIFY_ONLY, OP_QUIET, 0x40, False, 3, [b"\r\n+CMTI: \"SM\",7\r\n", OK]),
    "cmti_read": build(READ, OP_QUIET, 0, False, 3,
                       [b"\r\n+CMTI: \"SM\",3\r\n", OK, OK,
                        b"\r\n+CMGR: 0,,23\r\n" + PDU_DELIVER + b"\r\n" + OK]),
    "cmt_direct": build(SKIP_SAVE, OP_QUIET, 8, False, 3,
                        [b"\r\n+CMT: ,23\r\n" + PDU_DELIVER + b"\r\n", OK]),
    "cmt_direct_udh": build(SKIP_SAVE, OP_QUIET, 8, False, 3,
                            [b"\r\n+CMT: ,78\r\n" + PDU_DELIVER_UDH + b"\r\n", OK]),
    "list_items": build(NOTIFY_ONLY, OP_LIST, 0, False, 3,
                        [b"\r\n+CPMS: 3,30,3,30,3,30\r\n" + OK, OK, b"\r\n+CMGL: 1,1,,25\r\n" + PDU_DELIVER_2 + b"\r\n+CMGL: 2,0,,23\r\n" + PDU_DELIVER +
                         b"\r\n" + OK]),
    "send_report": build(NOTIFY_ONLY, OP_SEND, 0, False, 3,
                         [OK, b"\r\n> ", b"\r\n+CMGS: 45\r\n", OK]),
    "send_cms_error": build(NOTIFY_ONLY, OP_SEND_LONG, 0, False, 3,
                            [OK, b"\r\n> ", b"\r\n+CMGS: 46\r\n\r\nOK\r\n", OK, b"\r\n> ", b"\r\n+CMS ERROR: 500\r\n"]),
    # Notices inside replies: each reply must read as it would without them.
    "init_notices_inside_replies": build(NOTIFY_ONLY, OP_INIT, 0, False, 3,
                                         nokia_init()[:4] + [b"\r\nNokia 6230i\r\n" + OK + b"\r\n+CMTI: \"SM\",5",
                                                             b"\r\n", b"\r\nV 03.80\r\n\r\nRING\r\n" + OK,
                                                             b"\r\n+CPIN: READY\r\n\r\nNO CARRIER\r\n" + OK] +
                                         nokia_init()[7:]),
    "list_notices_inside_items": build(NOTIFY_ONLY, OP_LIST, 0, False, 3,
                                       [b"\r\n+CPMS: 3,30,3,30,3,30\r\n" + OK, OK,
                                        b"\r\n+CMGL: 1,1,,25\r\n\r\n+CMTI: \"SM\",5\r\n" + PDU_DELIVER_2 +
                                        b"\r\n\r\n+CRING: VOICE\r\n\r\n+CMGL: 2,0,,23\r\n\r\nRING\r\n" + PDU_DELIVER +
                                        b"\r\n" + OK]),
    "ring_clip": build(NOTIFY_ONLY, OP_QUIET, 0, False, 3,
                       [b"\r\nRING\r\n", b"\r\n+CLIP: \"+12345678901\",145,,,,0\r\n", b"\r\nRING\r\n",
                        b"\r\n+CRING: VOICE\r\n", b"\r\n+CREG: 1\r\n"]),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
