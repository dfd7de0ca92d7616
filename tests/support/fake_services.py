#!/usr/bin/env python3
"""A loopback stand-in for the SoundCloud and Dropbox servers and their
sign-in pages. Prints "PORT <n>" once listening. POST /_control merges a JSON
object into its settings; GET /_control/log answers everything it received.
Usage: fake_services.py <folder for received files>"""

import base64
import email.parser
import email.policy
import hashlib
import itertools
import json
import os
import secrets
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1] if len(sys.argv) > 1 else "."
LOCK = threading.Lock()
SETTINGS = {}
LOG = {"authorize": [], "token": [], "issued": [], "tracks": [], "uploads": [], "me": 0, "account": 0}
CODES = {}
SESSIONS = {}
TRACK_FILES = itertools.count()


def s256(verifier):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def reply(self, status, data=b"", headers=()):
        if isinstance(data, (dict, list)):
            data = json.dumps(data).encode()
        elif isinstance(data, str):
            data = data.encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def setting(self, key, default=None):
        with LOCK:
            return SETTINGS.get(key, default)

    def authorized(self):
        auth = self.headers.get("Authorization", "")
        token = auth.split(" ", 1)[1] if " " in auth else ""
        with LOCK:
            return token in LOG["issued"]

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/_control/log":
            with LOCK:
                return self.reply(200, LOG)
        if url.path in ("/authorize", "/oauth2/authorize"):
            one = {k: v[0] for k, v in query.items()}
            with LOCK:
                LOG["authorize"].append(one)
            state = urllib.parse.quote(one.get("state", ""))
            if self.setting("authorize") == "deny":
                return self.reply(302, b"", [("Location", "sonavel://oauth?error=access_denied&state=" + state)])
            code = secrets.token_urlsafe(16)
            with LOCK:
                CODES[code] = one
            return self.reply(302, b"", [("Location", "sonavel://oauth?code=" + code + "&state=" + state)])
        if url.path == "/me.json":
            with LOCK:
                LOG["me"] += 1
            if not self.authorized():
                return self.reply(401, {"error": "unauthorized"})
            if self.setting("me_raw") is not None:
                return self.reply(self.setting("me_status", 200), self.setting("me_raw"))
            me = self.setting("me", {"full_name": "Full Name", "username": "user"})
            return self.reply(self.setting("me_status", 200), me)
        return self.reply(404)

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        data = self.body()
        if url.path == "/_control":
            with LOCK:
                SETTINGS.update(json.loads(data))
            return self.reply(200, {})
        if url.path in ("/oauth/token", "/oauth2/token"):
            form = {k: v[0] for k, v in urllib.parse.parse_qs(data.decode()).items()}
            with LOCK:
                LOG["token"].append({k: v for k, v in form.items() if k != "code_verifier"})
                asked = CODES.pop(form.get("code", ""), None)
            if self.setting("token") == "garbage":
                return self.reply(200, "{garbage", [("Content-Type", "application/json")])
            if (asked is None or form.get("grant_type") != "authorization_code"
                    or s256(form.get("code_verifier", "")) != asked.get("code_challenge")
                    or asked.get("code_challenge_method") != "S256"
                    or form.get("client_id") != asked.get("client_id")
                    or form.get("redirect_uri") != asked.get("redirect_uri")):
                return self.reply(400, {"error": "invalid_grant"})
            access, refresh = "AT-" + secrets.token_hex(12), "RT-" + secrets.token_hex(12)
            with LOCK:
                LOG["issued"] += [access, refresh]
            return self.reply(200, {"access_token": access, "refresh_token": refresh, "token_type": "bearer"})
        if url.path == "/tracks":
            if not self.authorized():
                return self.reply(401, {"error": "unauthorized"})
            head = b"Content-Type: " + self.headers["Content-Type"].encode() + b"\r\n\r\n"
            message = email.parser.BytesParser(policy=email.policy.default).parsebytes(head + data)
            fields, files = {}, {}
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                payload = part.get_payload(decode=True) or b""
                if part.get_filename() is not None:
                    with LOCK:
                        path = os.path.join(FOLDER, "track-%d.bin" % next(TRACK_FILES))
                    with open(path, "wb") as out:
                        out.write(payload)
                    files[name] = {"filename": part.get_filename(), "path": path, "size": len(payload)}
                else:
                    fields[name] = payload.decode()
            with LOCK:
                LOG["tracks"].append({"fields": fields, "files": files})
            return self.reply(self.setting("tracks_status", 201), {"id": 1})
        if url.path == "/2/users/get_current_account":
            with LOCK:
                LOG["account"] += 1
            if not self.authorized():
                return self.reply(401, {"error": "unauthorized"})
            return self.reply(200, self.setting("account", {"name": {"display_name": "Drop Name"}}))
        if url.path.startswith("/2/files/"):
            if not self.authorized():
                return self.reply(401, {"error": "unauthorized"})
            arg = json.loads(self.headers.get("Dropbox-API-Arg", "null"))
            status = self.setting("upload_status", 200)
            if status != 200:
                return self.reply(status, {"error": "refused"})
            kind = url.path[len("/2/files/"):]
            if kind == "upload_session/start":
                sid = secrets.token_hex(8)
                with LOCK:
                    SESSIONS[sid] = bytearray(data)
                return self.reply(200, {"session_id": sid})
            if kind in ("upload_session/append_v2", "upload_session/finish"):
                cursor = arg["cursor"]
                with LOCK:
                    stored = SESSIONS.get(cursor["session_id"])
                    if stored is None or len(stored) != cursor["offset"]:
                        return self.reply(409, {"error": "incorrect_offset"})
                    stored += data
                if kind.endswith("append_v2"):
                    return self.reply(200, "null")
                arg, data = arg["commit"], bytes(stored)
            elif kind != "upload":
                return self.reply(404)
            # Uploads arrive at once on threads of their own: each takes its
            # file name under the lock, or two would write one file.
            with LOCK:
                path = os.path.join(FOLDER, "dropbox-%d.bin" % len(LOG["uploads"]))
                LOG["uploads"].append({"arg": arg, "path": path, "size": len(data),
                                       "session": kind != "upload"})
                with open(path, "wb") as out:
                    out.write(data)
            return self.reply(200, {"name": os.path.basename(arg["path"]), "size": len(data)})
        return self.reply(404)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
