"""What the page server's tests share: a boardctl serve started on its own state file and
port, requests to it, and boardctl runs beside it."""
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


class Server:
    """boardctl serve on a free loopback port; stopped (SIGTERM) by stop()."""

    def __init__(self, boardctl, state, *extra, env=None, state_option=True):
        self.boardctl, self.state = boardctl, state
        # In a session of its own: stop(ctrl_c=True) signals its whole process group, as a
        # Ctrl-C in a terminal does.
        self.proc = subprocess.Popen([boardctl, *(['--state', state] if state_option else []), 'serve', '--port', '0', *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                     start_new_session=True)
        self.lines = []
        deadline = time.monotonic() + 20
        self.url = None
        while self.url is None:
            line = self.proc.stdout.readline()
            if not line and self.proc.poll() is not None:
                raise Fail('serve ended: ' + self.proc.stderr.read())
            check(time.monotonic() < deadline, 'serve printed no URL')
            self.lines.append(line)
            m = re.search(r'(http://127\.0\.0\.1:(\d+)/)\?token=([0-9a-f]{32})$', line.strip())
            if m:
                self.url, self.port, self.token = m.group(0), int(m.group(2)), m.group(3)
                self.base = m.group(1)

    def request(self, method, path, body=None, token='own', raw=False, timeout=60, content_type=None):
        """(status, parsed JSON or bytes); token: 'own', None (no header) or a text."""
        data = None
        if body is not None:
            data = body if raw else (body.encode() if isinstance(body, str) else json.dumps(body).encode())
        req = urllib.request.Request(self.base + path.lstrip('/'), data=data, method=method)
        if data is not None:
            req.add_header('Content-Type', content_type or ('application/octet-stream' if raw else 'application/json'))
        if token is not None:
            req.add_header('X-Boardctl-Token', self.token if token == 'own' else token)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                status, payload, ctype = r.status, r.read(), r.headers.get('Content-Type', '')
        except urllib.error.HTTPError as e:
            status, payload, ctype = e.code, e.read(), e.headers.get('Content-Type', '')
        return status, (json.loads(payload) if ctype.startswith('application/json') else payload)

    def get(self, path):
        return self.request('GET', path, token=None)

    def post(self, path, body, token='own', raw=False):
        return self.request('POST', path, body, token, raw)

    def stop(self, ctrl_c=False):
        if self.proc.poll() is None and ctrl_c:
            os.killpg(self.proc.pid, signal.SIGINT)
        elif self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.wait('serve did not stop on SIGTERM')

    def wait(self, why='serve did not stop by itself'):
        """Its standard output, once it has ended (killed, and Fail, when it does not)."""
        try:
            out, _ = self.proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            raise Fail(why)
        return out


def boardctl(exe, state, *args):
    """(exit, stdout) of a boardctl run on the state file."""
    r = subprocess.run([exe, '--state', state, *args], capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout


def get_json(exe, state, item):
    rc, out = boardctl(exe, state, '--json', 'get', item)
    check(rc == 0, f'boardctl get {item}: {out}')
    return json.loads(out)


def make_capsule(exe, folder, version=2):
    image, capsule = os.path.join(folder, 'new.img'), os.path.join(folder, 'new.cap')
    for args in (['capsule', 'image', '--version', str(version), image], ['capsule', 'make', image, capsule]):
        r = subprocess.run([exe, *args], capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, f'boardctl {args}: {r.stderr}')
    return image, capsule


def scratch():
    return tempfile.TemporaryDirectory(prefix='serve-test-')
