#!/usr/bin/python3
"""A small SMTP server for the mail tests (Debian's python3-aiosmtpd).

Listens on 127.0.0.1 at a free port and prints that port as its first line. Each message it accepts is
written to OUTDIR as NNN.json: the envelope (from, to), the headers as sent and decoded, and the body as
Python's email package decodes it, so the test checks what a mail reader would show.

    smtpsink.py OUTDIR [--refuse N]    (--refuse: answer the first N messages "451", try later)
"""
import argparse
import asyncio
import email
import email.policy
import json
import os

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, outdir, refuse):
        self.outdir = outdir
        self.refuse = refuse
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if self.refuse > 0:
            self.refuse -= 1
            return "451 4.3.0 Mailbox busy, try again later"
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        self.count += 1
        record = {
            "from": envelope.mail_from,
            "to": list(envelope.rcpt_tos),
            "headers": [[k, str(v)] for k, v in msg.items()],
            "subject": str(msg["subject"]),
            "body": msg.get_content(),
        }
        name = os.path.join(self.outdir, "%03d.json" % self.count)
        with open(name + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.rename(name + ".tmp", name)
        return "250 OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--refuse", type=int, default=0)
    args = parser.parse_args()
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    sink = Sink(args.outdir, args.refuse)
    server = loop.run_until_complete(loop.create_server(lambda: SMTP(sink), "127.0.0.1", 0))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
