#!/usr/bin/python3
"""Loopback SMTP server for the mail client's integration tests, built on Debian's aiosmtpd.

Modes: plain, starttls (AUTH offered only after STARTTLS) and tls (TLS from the first byte).
LOGIN and PLAIN are aiosmtpd's own; CRAM-MD5 (RFC 2195) and DIGEST-MD5 (RFC 2831) are added
here. --mechanisms limits what is offered. Every received mail is written to --outdir:
  message-N.eml      the message as received (dot-stuffing already removed by the server)
  envelope-N.txt     "MAIL FROM <addr>" and one "RCPT TO <addr>" line per recipient
  body-N.txt         the text part, decoded by Python's email parser
  attachments-N/     each attachment under its decoded file name
  auth.log           one "<mechanism> <login> ok|failed" line per login attempt
The port is printed on stdout as "PORT <n>" once the server listens. Test use only.
"""

import argparse
import asyncio
import email
import email.policy
import hashlib
import hmac
import os
import re
import secrets
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import MISSING, SMTP, AuthResult

ALL_MECHANISMS = ["LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"]


def md5(data):
    return hashlib.md5(data)


class Handler:
    def __init__(self, args):
        self.args = args
        self.user = args.user.encode()
        self.password = args.password.encode()
        self.count = 0

    def log_auth(self, mechanism, login, ok):
        with open(os.path.join(self.args.outdir, "auth.log"), "a") as log:
            log.write(f"{mechanism} {login.decode(errors='replace')} {'ok' if ok else 'failed'}\n")

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == self.user and hmac.compare_digest(auth_data.password, self.password)
        self.log_auth(mechanism, auth_data.login, ok)
        return AuthResult(success=ok, handled=False)

    async def auth_CRAM__MD5(self, server, args):
        challenge = f"<{secrets.randbelow(10**9)}.{os.getpid()}@mail.test>".encode()
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        login, _, digest = answer.partition(b" ")
        expected = hmac.new(self.password, challenge, "md5").hexdigest().encode()
        ok = login == self.user and hmac.compare_digest(digest, expected)
        self.log_auth("CRAM-MD5", login, ok)
        return AuthResult(success=ok, handled=False)

    async def auth_DIGEST__MD5(self, server, args):
        realm = self.args.realm
        nonce = secrets.token_hex(12)
        challenge = (f'realm="{realm}",' if realm else "") + (
            f'nonce="{nonce}",qop="auth",charset=utf-8,algorithm=md5-sess')
        answer = await server.challenge_auth(challenge.encode())
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        fields = dict(
            (m.group(1), m.group(2) if m.group(2) is not None else m.group(3))
            for m in re.finditer(rb'([a-z-]+)=(?:"([^"]*)"|([^,]*))', answer))
        login = fields.get(b"username", b"")
        uri = fields.get(b"digest-uri", b"")
        cnonce = fields.get(b"cnonce", b"")
        nc = fields.get(b"nc", b"")
        a1 = md5(login + b":" + realm.encode() + b":" + self.password).digest() + (
            b":" + nonce.encode() + b":" + cnonce)
        ha1 = md5(a1).hexdigest().encode()
        ha2 = md5(b"AUTHENTICATE:" + uri).hexdigest().encode()
        expected = md5(b":".join([ha1, nonce.encode(), nc, cnonce, b"auth", ha2])).hexdigest()
        ok = (login == self.user and fields.get(b"nonce") == nonce.encode()
              and fields.get(b"realm", b"") == realm.encode()
              and uri == b"smtp/127.0.0.1" and fields.get(b"qop") == b"auth"
              and hmac.compare_digest(fields.get(b"response", b""), expected.encode()))
        self.log_auth("DIGEST-MD5", login, ok)
        if not ok:
            return AuthResult(success=False, handled=False)
        ha2_server = md5(b":" + uri).hexdigest().encode()
        rspauth = md5(b":".join([ha1, nonce.encode(), nc, cnonce, b"auth", ha2_server])).hexdigest()
        final = await server.challenge_auth(f"rspauth={rspauth}".encode())
        return AuthResult(success=final == b"", handled=False)

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        n = self.count
        out = self.args.outdir
        content = envelope.original_content
        with open(os.path.join(out, f"message-{n}.eml"), "wb") as f:
            f.write(content)
        with open(os.path.join(out, f"envelope-{n}.txt"), "w") as f:
            f.write(f"MAIL FROM {envelope.mail_from}\n")
            for rcpt in envelope.rcpt_tos:
                f.write(f"RCPT TO {rcpt}\n")
        message = email.message_from_bytes(content, policy=email.policy.compat32)
        folder = os.path.join(out, f"attachments-{n}")
        os.makedirs(folder, exist_ok=True)
        for part in message.walk():
            if part.is_multipart():
                continue
            name = part.get_filename()
            if name:
                decoded = str(email.header.make_header(email.header.decode_header(name)))
                with open(os.path.join(folder, os.path.basename(decoded)), "wb") as f:
                    f.write(part.get_payload(decode=True))
            else:
                with open(os.path.join(out, f"body-{n}.txt"), "wb") as f:
                    f.write(part.get_payload(decode=True))
        return "250 2.0.0 Message accepted"


def tls_context(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    return context


async def serve(args):
    handler = Handler(args)
    offered = [m for m in args.mechanisms.split(",") if m]
    excluded = [m for m in ALL_MECHANISMS if m not in offered]
    starttls = args.mode == "starttls"

    def factory():
        return SMTP(handler, hostname="mail.test", authenticator=handler.authenticate,
                    auth_exclude_mechanism=excluded, auth_require_tls=starttls,
                    tls_context=tls_context(args) if starttls else None,
                    require_starttls=starttls)

    ssl_context = tls_context(args) if args.mode == "tls" else None
    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, host="127.0.0.1", port=0, ssl=ssl_context)
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    server.close()


def main():
    warnings.simplefilter("ignore")
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "tls"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--mechanisms", default=",".join(ALL_MECHANISMS))
    parser.add_argument("--user", default="operator")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--realm", default="mail.test")
    parser.add_argument("--outdir", required=True)
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
