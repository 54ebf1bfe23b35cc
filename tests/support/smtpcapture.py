#!/usr/bin/python3
"""A capturing SMTP server for the mail tests, on loopback.

Run with Debian's /usr/bin/python3 (it has python3-aiosmtpd). It listens on
127.0.0.1 at a free port, prints "PORT <n>" on stdout once it is ready, and
serves until stdin closes or it gets SIGTERM.

Every accepted mail becomes a folder msgNNN in --dir (written under a
temporary name, then renamed, so a folder that exists is complete):
    raw          the message bytes as received (after dot-unstuffing)
    mail_from    the envelope sender
    rcpt_tos     the envelope recipients, one a line
    auth         the login name used, or empty when there was no login
    tls          "yes" when the mail came over TLS, else "no"
    subject      the decoded Subject header
    headers      the header lines as received, '\\n' after each
    body         the text part, transfer-decoded bytes
    body_type    its Content-Type
    body_cte     its Content-Transfer-Encoding
    attach_name, attach_type, attach_cte, attach_data
                 the attachment, when there is one

Options:
    --starttls   offer STARTTLS (a self-signed certificate for 127.0.0.1 is
                 made in --dir: cert.pem is what a client must trust)
    --tls        speak TLS from the first byte, with the same certificate
    --auth U:P   offer AUTH PLAIN and LOGIN (also in clear) and accept only
                 user U with password P; mail without login is refused.
                 Without it, AUTH is offered only over TLS, and every login
                 fails.
A recipient whose local part begins with "refuse" is refused with 550.
"""

import argparse
import asyncio
import email
import email.policy
import logging
import os
import signal
import ssl
import subprocess
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def write(folder, name, data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


class Capture:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0].startswith("refuse"):
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        final = os.path.join(self.folder, "msg%03d" % self.count)
        tmp = final + ".tmp"
        os.makedirs(tmp)
        raw = envelope.original_content or envelope.content
        write(tmp, "raw", raw)
        write(tmp, "mail_from", envelope.mail_from or "")
        write(tmp, "rcpt_tos", "".join(r + "\n" for r in envelope.rcpt_tos))
        login = session.auth_data.login if session.authenticated and session.auth_data else b""
        write(tmp, "auth", login)
        over_tls = session.ssl or server.transport.get_extra_info("ssl_object")
        write(tmp, "tls", "yes" if over_tls else "no")
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        write(tmp, "subject", str(msg.get("Subject", "")))
        write(tmp, "headers", raw.split(b"\r\n\r\n", 1)[0].replace(b"\r\n", b"\n") + b"\n")
        for part in msg.walk():
            if part.is_multipart():
                continue
            prefix = "attach" if part.get_filename() else "body"
            write(tmp, prefix + "_type", part.get("Content-Type", ""))
            write(tmp, prefix + "_cte", part.get("Content-Transfer-Encoding", ""))
            write(tmp, prefix + ("_data" if prefix == "attach" else ""),
                  part.get_payload(decode=True) or b"")
            if prefix == "attach":
                write(tmp, "attach_name", part.get_filename())
        os.rename(tmp, final)
        return "250 2.0.0 OK accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--starttls", action="store_true")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--auth", default="")
    args = parser.parse_args()
    # Login in clear is what the tests want; aiosmtpd warns about it.
    warnings.simplefilter("ignore")
    # Refused handshakes and logins are what some tests are about: keep the
    # test output free of their tracebacks.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL + 1)
    logging.getLogger("asyncio").setLevel(logging.CRITICAL + 1)

    context = make_certificate(args.dir) if (args.starttls or args.tls) else None
    options = {"hostname": "localhost", "ident": "kepora test server"}
    if args.starttls:
        options.update(tls_context=context, require_starttls=False)
    if args.auth:
        user, password = args.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (auth_data.login.decode() == user and auth_data.password.decode() == password)
            return AuthResult(success=ok, handled=False, auth_data=auth_data)

        options.update(authenticator=authenticator, auth_require_tls=False, auth_required=True)

    handler = Capture(args.dir)

    async def serve():
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        loop.add_signal_handler(signal.SIGTERM, stop.set)
        stdin = sys.stdin.fileno()
        os.set_blocking(stdin, False)

        def on_stdin():
            try:
                data = os.read(stdin, 4096)
            except BlockingIOError:
                return
            if not data:
                loop.remove_reader(stdin)
                stop.set()

        loop.add_reader(stdin, on_stdin)
        server = await loop.create_server(lambda: SMTP(handler, **options), "127.0.0.1", 0,
                                          ssl=context if args.tls else None)
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        await stop.wait()
        server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
