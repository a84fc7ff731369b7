"""boardctl serve in a real browser: Debian's headless chromium, driven through
chromium-driver (WebDriver over HTTP), opens the page, reads a sensor, changes a setting
and sees the answer (checked with boardctl get), uploads a capsule and runs an update to
its end on the simulated board. Takes a screenshot of the page.
Usage: serve_browser_test.py BOARDCTL [SCREENSHOT.png]"""
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from serve_common import Fail, Server, boardctl, check, get_json, make_capsule, scratch

EXE = sys.argv[1]
SHOT = sys.argv[2] if len(sys.argv) > 2 else None
ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'  # the WebDriver element reference key


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Browser:
    """A WebDriver session on chromedriver, which this test starts and stops."""

    def __init__(self, profile):
        port = free_port()
        self.base = f'http://127.0.0.1:{port}'
        self.driver = subprocess.Popen(['chromedriver', f'--port={port}'], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                if self.call('GET', '/status')['ready']:
                    break
            except (OSError, Fail):
                pass
            check(time.monotonic() < deadline, 'chromedriver did not start')
            time.sleep(0.1)
        args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', f'--user-data-dir={profile}', '--window-size=1400,1900']
        if os.geteuid() == 0:
            args.append('--no-sandbox')  # chromium's sandbox refuses to run as root
        caps = {'capabilities': {'alwaysMatch': {'browserName': 'chrome',
                                                 'goog:chromeOptions': {'binary': '/usr/bin/chromium', 'args': args}}}}
        self.session = self.call('POST', '/session', caps)['sessionId']

    def call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read())['value']
        except urllib.error.HTTPError as e:
            raise Fail(f'WebDriver {method} {path}: {e.code} {e.read()[:300]!r}')

    def s(self, method, path, body=None):
        return self.call(method, f'/session/{self.session}{path}', body)

    def find(self, css):
        return self.s('POST', '/element', {'using': 'css selector', 'value': css})[ELEMENT]

    def wait(self, css, what, seconds=30, text=None, exact=False):
        """The first element for css whose text contains text (is text, exact) within the
        time. The page redraws parts of itself (the sensors every second): an element
        replaced while it is looked at is looked for again."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                for e in self.s('POST', '/elements', {'using': 'css selector', 'value': css}):
                    t = None if text is None else self.text(e[ELEMENT])
                    if text is None or (t == text if exact else text in t):
                        return e[ELEMENT]
            except Fail as f:
                if 'stale element' not in str(f):
                    raise
            check(time.monotonic() < deadline, f'{what}: no {css}' + (f' with {text!r}' if text else ''))
            time.sleep(0.1)

    def text(self, element):
        return self.s('GET', f'/element/{element}/text')

    def click(self, element):
        self.s('POST', f'/element/{element}/click', {})

    def prop(self, element, name):
        return self.s('GET', f'/element/{element}/property/{name}')

    def quit(self):
        try:
            self.s('DELETE', '')
        finally:
            self.driver.terminate()
            self.driver.wait(timeout=20)


def run(srv, browser, d):
    # A fan's forced drive mode that its header does not run yet.
    rc, out = boardctl(EXE, srv.state, 'fan', 'AUX0', '--control', '2')
    check(rc == 0, f'fan AUX0 --control 2: {out}')
    browser.s('POST', '/url', {'url': srv.url})
    browser.wait('body[data-ready="yes"]', 'page start')
    # The fan table names the modes and marks the stored one the header does not run; the
    # control item shows what runs now beside its stored value.
    browser.wait('tr[data-fan="SYS"] td.mode', 'fan mode', text='1 PWM', exact=True)
    browser.wait('tr[data-fan="AUX0"] td.mode', 'stored fan mode', text='2 DC (next boot)', exact=True)
    browser.wait('tr[data-fan="AUX0"] td.sensed', 'sensed fan mode', text='PWM', exact=True)
    browser.wait('tr[data-item="04070060"] td.stored', 'live beside stored',
                 text='now: PWM (the header senses it; forced DC from the next boot)', exact=True)

    # A sensor as boardctl reads it.
    rc, out = boardctl(EXE, srv.state, '--json', 'sensors')
    cpu = [s for s in json.loads(out)['sensors'] if s['name'] == 'CPU'][0]
    browser.wait('#sensors tr[data-sensor="CPU"] .reading', f'CPU reading as boardctl reads it ({cpu})',
                 text=f'{cpu["value"]:.1f} °C', exact=True)
    browser.wait('#sensors tr[data-sensor="CPU"] svg.graph polyline', 'sensor graph')

    # A setting changed on the page: the answer shows, and boardctl get reads it back.
    check(get_json(EXE, srv.state, 'Fast Boot')['value'] == 0, 'Fast Boot is not at its default before')
    row = 'tr[data-item="10080003"]'
    check(browser.prop(browser.find('#opt-store'), 'checked'), '--store is not offered by default')
    browser.click(browser.find(f'{row} option[value="1"]'))
    browser.click(browser.find(f'{row} button.set'))
    browser.wait(f'{row} .answer.ok', 'set answer', text='stored')
    browser.wait(f'{row} .value', 'read-back', text='1 (0x1) Auto')
    check(get_json(EXE, srv.state, 'Fast Boot')['value'] == 1, 'boardctl get does not see the change')
    # A stored voltage shows beside the live one until the next boot.
    dram = 'tr[data-item="03020015"]'
    inp = browser.find(f'{dram} input.value-input')
    browser.s('POST', f'/element/{inp}/clear', {})
    browser.s('POST', f'/element/{inp}/value', {'text': '1.3V'})
    browser.click(browser.find(f'{dram} button.set'))
    browser.wait(f'{dram} .answer.ok', 'stored voltage', text='stored: takes effect at next boot; now 40 (1.200 V)')
    browser.wait(f'{dram} td.stored', 'stored beside live', text='stored: 60 = 1.300 V')
    check(get_json(EXE, srv.state, '03020015')['stored']['value'] == 60, 'boardctl get does not see the stored voltage')
    # A value out of range is refused with the command line's message.
    inp = browser.find('tr[data-item="13060040"] input.value-input')
    browser.s('POST', f'/element/{inp}/clear', {})
    browser.s('POST', f'/element/{inp}/value', {'text': '4294967295'})
    browser.click(browser.find('tr[data-item="13060040"] button.set'))
    browser.wait('tr[data-item="13060040"] .answer.bad', 'refusal', text='out of range')

    # A fan's sources set on the page, shown with their readings beside them.
    fan = 'tr[data-fan="SYS"]'
    browser.s('POST', f'/element/{browser.find(fan + " input.sources")}/value', {'text': 'CPU,MotherBoard'})
    browser.click(browser.find(f'{fan} button.fan-set'))
    browser.wait(f'{fan} .answer.ok', 'fan answer', text='sources: applied', exact=True)
    # The page shows the sources boardctl fan reads back, each with its reading.
    rc, out = boardctl(EXE, srv.state, '--json', 'fan')
    names = [f for f in json.loads(out)['fans'] if f['fan'] == 'SYS'][0]['sources']
    readings = {'CPU': '42.0 °C', 'MotherBoard': '33.0 °C'}
    shown = ', '.join(f'{n} ({readings.get(n, "?")})' for n in names) or '-'
    browser.wait(f'{fan} td.sources', 'fan sources', text=shown)
    browser.wait(f'{fan} td.speed', 'fan speed', text='900 RPM')

    # A capsule uploaded, checked, planned and run to the end.
    image, capsule = make_capsule(EXE, d)
    browser.s('POST', f'/element/{browser.find("#capsule-file")}/value', {'text': capsule})
    browser.click(browser.find('#upload'))
    browser.wait('#check-result[data-status="FLUP_OK"]', 'validation', seconds=60)
    browser.wait('#capsule-info dd', 'capsule info', text='matches')
    browser.wait('#plan div[data-state="write"]', 'region plan')
    browser.click(browser.find('#update'))
    browser.wait('#summary .result[data-status="FLUP_OK"]', 'update summary', seconds=120)
    check(browser.prop(browser.find('#progress'), 'value') == 100, 'the progress bar did not reach 100')
    browser.wait('#summary td', 'region summary', text='written')
    backup = os.path.join(d, 'after.img')
    rc, _ = boardctl(EXE, srv.state, 'flash', '--secure-flash', 'off', 'backup', backup)
    new, now = open(image, 'rb').read(), open(backup, 'rb').read()
    check(rc == 0 and new[0x1700000:0x1800000] == now[0x1700000:0x1800000], 'the flash does not hold the new image')

    browser.s('POST', '/execute/sync', {'script': 'window.scrollTo(0, 0)', 'args': []})
    png = base64.b64decode(browser.s('GET', '/screenshot'))
    check(png.startswith(b'\x89PNG'), 'the screenshot is no PNG')
    if SHOT:
        open(SHOT, 'wb').write(png)


def main():
    with scratch() as d:
        srv = Server(EXE, os.path.join(d, 'board.json'))
        browser = None
        try:
            browser = Browser(tempfile.mkdtemp(dir=d, prefix='profile-'))
            run(srv, browser, d)
            print('1 passed, 0 failed')
            return 0
        except Fail as e:
            print(f'FAIL: {e}')
            print('0 passed, 1 failed')
            return 1
        finally:
            if browser:
                browser.quit()
            srv.stop()


if __name__ == '__main__':
    sys.exit(main())
