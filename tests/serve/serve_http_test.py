"""boardctl serve at the HTTP level: every endpoint, its token rule, its input checks, the
answers the command line gives, and the state file shared with boardctl runs beside it.
Usage: serve_http_test.py BOARDCTL"""
import json
import os
import stat
import subprocess
import sys
import time

from serve_common import Fail, Server, boardctl, check, get_json, scratch

EXE = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
CHANGES = ['api/set', 'api/reset', 'api/fan', 'api/flash/update', 'api/capsule']
GOOD = {'api/set': {'item': 'Fast Boot', 'value': 'Auto', 'store': True},
        'api/reset': {'item': 'Fast Boot', 'store': True},
        'api/fan': {'fan': 'SYS', 'lowSpeed': 'off', 'mode': 'dc'},
        'api/flash/update': {},
        'api/capsule': b'x' * 64}


def file_bytes(path):
    return open(path, 'rb').read() if os.path.exists(path) else None


def test_page_is_built_in(srv, d):
    for path, kind in (('', b'<!doctype html>'), ('app.js', b"'use strict'"), ('app.css', b'body {')):
        status, body = srv.get(path)
        check(status == 200 and kind in body, f'GET /{path}: {status}')
        # Nothing is fetched from elsewhere: no script, style or image from another host.
        for attr in (b'src="http', b"src='http", b'href="http', b'url(http', b'import '):
            check(attr not in body, f'/{path} refers to another host: {attr}')
    status, _ = srv.get('no-such-file.js')
    check(status == 404, f'unknown path: {status}')


def test_changes_need_the_token(srv, d):
    before = file_bytes(srv.state)
    for path in CHANGES:
        raw = path == 'api/capsule'
        for token, why in ((None, 'needs the token'), ('', 'needs the token'), ('0' * 32, 'wrong token'),
                           (srv.token[:-1], 'wrong token'), (srv.token.upper(), 'wrong token')):
            status, body = srv.post(path, GOOD[path], token=token, raw=raw)
            check(status == 403 and why in body['error'], f'{path} with token {token!r}: {status} {body}')
    check(file_bytes(srv.state) == before, 'a request without the token changed the state file')
    check(get_json(EXE, srv.state, 'Fast Boot')['value'] == 0, 'Fast Boot changed without the token')


def test_bad_bodies(srv, d):
    before = file_bytes(srv.state)
    cases = [
        ('api/set', '{', 'not a JSON object'), ('api/set', '[1]', 'not a JSON object'), ('api/set', '', 'not a JSON object'),
        ('api/reset', 'null', 'not a JSON object'), ('api/fan', '"SYS"', 'not a JSON object'),
        ('api/flash/update', '{"', 'not a JSON object'),
        ('api/set', {'value': 1}, 'names no "item"'), ('api/set', {'item': 'Fast Boot'}, 'names no "value"'),
        ('api/set', {'item': 'Fast Boot', 'value': 1.5}, '"value" must be a text or a whole number'),
        ('api/set', {'item': 'Fast Boot', 'value': [1]}, '"value" must be'),
        ('api/set', {'item': 'Fast Boot', 'value': 1, 'store': 'yes'}, '"store" must be true or false'),
        ('api/set', {'item': 'Fast Boot', 'value': 1, 'apply': 1}, '"apply" must be true or false'),
        ('api/reset', {'store': True}, 'names no "item"'),
        ('api/fan', {'lowSpeed': 'off'}, 'names no "fan"'),
        # Unknown items and values out of range: the command line's own messages.
        ('api/set', {'item': 'No Such Item', 'value': 1}, "no registered item 'No Such Item'"),
        ('api/set', {'item': '--force', 'value': 1}, "no registered item '--force'"),
        ('api/set', {'item': 'Fast Boot', 'value': '--store'}, "'--store'"),
        ('api/reset', {'item': 'No Such Item'}, "no registered item 'No Such Item'"),
        ('api/set', {'item': 'Fast Boot', 'value': 7, 'store': True}, '7 is out of range; valid: Disabled, Auto'),
        ('api/set', {'item': 'RGB LED S0 Switch', 'value': '4294967295'}, 'valid: 0..1 step 1'),
        ('api/fan', {'fan': 'NOPE', 'lowSpeed': 'off'}, "no fan 'NOPE'"),
        ('api/fan', {'fan': 'SYS', 'lowSpeed': 'sometimes'}, '--low-speed takes on or off'),
        ('api/fan', {'fan': 'SYS', 'sources': 'Fast Boot'}, 'is not a temperature source'),
        ('api/flash/update', {}, 'no capsule that passed the validation pass'),
    ]
    for path, body, message in cases:
        status, answer = srv.post(path, body)
        check(status == 400 and message in answer.get('error', ''), f'{path} {body!r}: {status} {answer}')
    check(file_bytes(srv.state) == before, 'a refused request changed the state file')
    for query, message in (('', 'names no item'), ('?id=No%20Such%20Item', "no registered item 'No Such Item'")):
        status, answer = srv.get('api/item' + query)
        check(status == 400 and message in answer['error'], f'GET api/item{query}: {status} {answer}')


def test_set_answers_and_read_back(srv, d):
    # (request, HTTP status, answer, value read back by boardctl get)
    cases = [
        ({'item': 'Fast Boot', 'value': 'Auto'}, 200, 'accepted, not stored: add --store', 0),
        ({'item': 'Fast Boot', 'value': 'Auto', 'store': True}, 200, 'stored', 1),
        ({'item': '10080004', 'value': 1, 'store': True}, 200, 'stored', 1),
        ({'item': 'CPU Cache Ratio', 'value': 'x40'}, 200, 'applied', 32),
        ({'item': 'Item flag', 'value': 1}, 409, 'read-only', 64),
    ]
    for body, status, result, value in cases:
        got, answer = srv.post('api/set', body)
        check(got == status and answer['answer'].get('result') == result, f'set {body}: {got} {answer}')
        check(answer['readBack']['value'] == value, f'set {body}: read back {answer["readBack"]}')
        check(get_json(EXE, srv.state, body['item'])['value'] == value, f'set {body}: boardctl get disagrees')
    # A stored value that takes effect at the next boot: the answer says so, and the item
    # shows it beside the live one, in the set's read-back and in the listing.
    got, answer = srv.post('api/set', {'item': '03020015', 'value': '1.3V', 'store': True})
    check(got == 200 and answer['answer']['result'] == 'stored: takes effect at next boot; now 40 (1.200 V)',
          f'stored voltage: {answer}')
    check(answer['readBack']['value'] == 40 and answer['readBack']['stored'] == {'value': 60, 'text': '60 = 1.300 V'},
          f'stored voltage read back: {answer["readBack"]}')
    status, items = srv.get('api/items')
    byid = {i['id']: i for g in items['groups'] for i in g['items']}
    check(byid['03020015'].get('stored') == {'value': 60, 'text': '60 = 1.300 V'}, f'listing: {byid["03020015"]}')
    check(not any('stored' in i for i in byid.values() if i['id'] != '03020015'), 'stored beside live where equal')
    # Reset to the default, with the same answers.
    status, answer = srv.post('api/reset', {'item': 'Fast Boot', 'store': True})
    check(status == 200 and answer['answer']['result'] == 'stored' and answer['readBack']['value'] == 0, f'reset: {answer}')
    check(get_json(EXE, srv.state, 'Fast Boot')['text'].endswith('[default]'), 'reset: not the default')
    # A voltage goes back to its default as the item takes it (in volts, not an index).
    boardctl(EXE, srv.state, 'set', 'cpu/DRAM Voltage', '1.35V', '--store')
    status, answer = srv.post('api/reset', {'item': 'cpu/DRAM Voltage', 'store': True})
    check(status == 200 and answer['answer']['result'].startswith('stored'), f'reset of a voltage: {answer}')
    check('stored' not in get_json(EXE, srv.state, '03020015'), 'reset: the stored voltage is still kept')
    status, answer = srv.post('api/reset', {'item': 'CPU Core Voltage(Adaptive)'})
    check(status == 400 and 'has no default to go back to' in answer['error'], f'reset of a list item: {answer}')


def test_views(srv, d):
    status, board = srv.get('api/board')
    check(status == 200 and board['board'] == 'simulated' and board['state'] == srv.state, f'board: {board}')
    status, items = srv.get('api/items')
    check(status == 200, f'items: {items}')
    titles = [g['title'] for g in items['groups']]
    check(len(titles) == len(set(titles)) and titles[0].startswith('group 0x00'), f'groups: {titles}')
    byid = {i['id']: i for g in items['groups'] for i in g['items']}
    rc, out = boardctl(EXE, srv.state, '--json', 'items')
    check(sorted(byid) == sorted(i['id'] for i in json.loads(out)['items']), 'the page lists other items than boardctl')
    for item, settable in (('10080003', True), ('00060001', False), ('06030012', False), ('040D001D', False)):
        check(byid[item]['settable'] == settable, f'{item} settable: {byid[item]}')
    check(byid['10080003']['options'] == [{'index': 0, 'label': 'Disabled'}, {'index': 1, 'label': 'Auto'}]
          and byid['10080003']['range'] == '0=Disabled, 1=Auto',
          f'Fast Boot: {byid["10080003"]}')
    status, sensors = srv.get('api/sensors')
    check(status == 200, f'sensors: {sensors}')
    rc, out = boardctl(EXE, srv.state, '--json', 'sensors')
    want = {s['id']: s for s in json.loads(out)['sensors']}
    for s in sensors['sensors']:
        check(s['value'] == want[s['id']]['value'] and s['unit'] == want[s['id']]['unit'], f'sensor {s}')
        check(s['alarm'] == (not s['min'] <= s['value'] <= s['max']), f'alarm of {s}')
    check(any(s['alarm'] for s in sensors['sensors']) and not all(s['alarm'] for s in sensors['sensors']),
          'the default board has readings inside and outside their limits')
    status, fans = srv.get('api/fans')
    check(status == 200 and [f['fan'] for f in fans['fans']] == ['CPU', 'SYS', 'AUX0', 'AUX1', 'AUX2', 'AUX4'], f'fans: {fans}')


def test_fan_change(srv, d):
    status, answer = srv.post('api/fan', {'fan': 'SYS', 'lowSpeed': 'off', 'mode': 'dc', 'sources': 'CPU,MotherBoard'})
    check(status == 200 and answer['answer']['low-speed']['result'] == 'applied', f'fan: {status} {answer}')
    rc, out = boardctl(EXE, srv.state, '--json', 'fan')
    sys_fan = [f for f in json.loads(out)['fans'] if f['fan'] == 'SYS'][0]
    check(sys_fan['sensed'] == 'DC', f'fan after the change: {sys_fan}')


def test_state_file_shared_with_boardctl(srv, d):
    # A change made on the command line beside the page is what the page reads next, and
    # parallel changes from both sides lose nothing.
    boardctl(EXE, srv.state, 'set', 'Boot mode afer G3', '1', '--store')
    status, answer = srv.get('api/item?id=Boot%20mode%20afer%20G3')
    check(status == 200 and answer['answer']['value'] == 1, f'page does not see the command line: {answer}')
    procs = [subprocess.Popen([EXE, '--state', srv.state, 'set', 'RGB LED S0 Switch', '0'],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for _ in range(3)]
    for n in range(3):
        status, _ = srv.post('api/set', {'item': 'Fast Boot', 'value': n % 2, 'store': True})
        check(status == 200, 'parallel set failed')
    check(all(p.wait(timeout=60) == 0 for p in procs), 'a command-line run beside the page failed')
    check(get_json(EXE, srv.state, 'RGB LED S0 Switch')['value'] == 0, 'the command line set was lost')
    check(get_json(EXE, srv.state, 'Fast Boot')['value'] == 0, 'the page set was lost')
    check(get_json(EXE, srv.state, 'Boot mode afer G3')['value'] == 1, 'a stored value was lost')


def poll_update(srv):
    seen = []
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        status, s = srv.get('api/flash/status')
        check(status == 200, f'status: {s}')
        seen.append(s['percent'])
        if not s['running']:
            return s, seen
        time.sleep(0.05)
    raise Fail('the update did not end')


def test_capsule_and_update(srv, d):
    # An image that differs from the flash in one region (step 4: 0x890000, 1 MiB).
    rc, _ = boardctl(EXE, srv.state, 'flash', '--secure-flash', 'off', 'backup', os.path.join(d, 'now.img'))
    check(rc == 0, 'backup before the update failed')
    image = bytearray(open(os.path.join(d, 'now.img'), 'rb').read())
    image[0x890000 + 0x1234] ^= 0xFF
    image_path, capsule = os.path.join(d, 'one.img'), os.path.join(d, 'one.cap')
    open(image_path, 'wb').write(image)
    check(boardctl(EXE, srv.state, 'capsule', 'make', image_path, capsule)[0] == 0, 'capsule make failed')
    # Not a capsule: its info is refused, nothing can be run.
    status, up = srv.post('api/capsule', b'\0' * 100, raw=True)
    check(status == 200 and up['infoExit'] != 0 and 'check' not in up, f'bad capsule: {up}')
    status, answer = srv.post('api/flash/update', {})
    check(status == 400, f'update after a bad capsule: {status} {answer}')
    data = open(capsule, 'rb').read()
    status, _ = srv.request('POST', 'api/capsule', data, raw=True, content_type='application/x-www-form-urlencoded')
    check(status == 413, f'capsule sent as a form: {status}')
    status, up = srv.post('api/capsule', data, raw=True)
    check(status == 200 and up['info']['valid'] and up['info']['integrity'] == 'matches', f'capsule info: {up}')
    check(up['check']['status'] == 'FLUP_OK' and up['check']['blocks'] > 0, f'check: {up["check"]}')
    plan = up['plan']
    check(plan['flashSize'] == 24 << 20 and plan['compared'], f'plan: {plan}')
    planned = {r['region'] for r in plan['regions'] if r['state'] == 'write'}
    # The boot regions and the record block are written on every update.
    check(planned == {'step 4', 'step 6', 'step 6b', 'record block'}, f'planned: {plan["regions"]}')
    covered = sorted((r['offset'], r['offset'] + r['size']) for r in plan['regions'])
    check(covered[0][0] == 0 and covered[-1][1] == 24 << 20, f'plan does not cover the flash: {covered}')
    check(all(a[1] <= b[0] for a, b in zip(covered, covered[1:])), f'plan regions overlap: {covered}')
    status, answer = srv.post('api/flash/update', {})
    check(status == 202, f'update: {status} {answer}')
    status, again = srv.post('api/flash/update', {})
    s, seen = poll_update(srv)
    check(status in (202, 409), f'second update while the first runs: {status} {again}')
    result = s['result']
    check(result['exit'] == 0 and result['answer']['status'] == 'FLUP_OK', f'update: {result}')
    check(s['percent'] == 100 and seen == sorted(seen), f'progress: {seen}')
    written = {r['region'] for r in result['answer']['regions'] if r['state'] == 'written'}
    check(written == planned, f'written {written}, planned {planned}')
    # The flash now holds the image: the page's backup and the command line's agree.
    status, backup = srv.get('api/flash/backup')
    check(status == 200 and backup[0x890000:0x990000] == bytes(image[0x890000:0x990000]),
          'the changed region is not in the flash after the update')
    rc, _ = boardctl(EXE, srv.state, 'flash', '--secure-flash', 'off', 'backup', os.path.join(d, 'cli.img'))
    check(rc == 0 and open(os.path.join(d, 'cli.img'), 'rb').read() == backup, 'boardctl backup differs')
    # A second upload of the same capsule plans only what is always written.
    status, up = srv.post('api/capsule', data, raw=True)
    again = {r['region'] for r in up['plan']['regions'] if r['state'] == 'write'}
    check(again == {'step 6', 'step 6b', 'record block'}, f'plan after the update: {up["plan"]}')


def stop_case(d, name, env=None):
    """A state file with the simulated board, a capsule of a new image and a server on
    them that took the capsule: (server, the new image's path)."""
    state = os.path.join(d, name + '.json')
    image = os.path.join(d, name + '.img')
    capsule = os.path.join(d, name + '.cap')
    for args in (['capsule', 'image', '--version', '3', image], ['capsule', 'make', image, capsule]):
        check(boardctl(EXE, state, *args)[0] == 0, f'boardctl {args}')
    srv = Server(EXE, state, env=env)
    try:
        status, up = srv.post('api/capsule', open(capsule, 'rb').read(), raw=True)
        check(status == 200 and up['checkExit'] == 0, f'upload: {up}')
    except BaseException:
        srv.stop()
        raise
    return srv, image


def check_waited_for_the_update(srv, d, image, out):
    said = [line.removeprefix('boardctl serve: ') for line in out.splitlines()]
    check(said[-3:] == ['waiting for the running update to end', 'the update ran to its end', 'stopped'], f'stop: {out}')
    rc, _ = boardctl(EXE, srv.state, 'flash', '--secure-flash', 'off', 'backup', os.path.join(d, 'stop-now.img'))
    new, now = open(image, 'rb').read(), open(os.path.join(d, 'stop-now.img'), 'rb').read()
    # Step 8 (0x9D0000, 11 MiB) is the update's last region.
    check(rc == 0 and new[0x9D0000:0x14C0000] == now[0x9D0000:0x14C0000],
          f'the update was cut short (backup exit {rc}; the server said: {out})')


def test_stop_waits_for_the_update(d):
    # A Ctrl-C (SIGINT to the process group) while an update runs: the server stops taking
    # requests but waits for the update to end, and the board holds the new image.
    srv, image = stop_case(d, 'stop')
    try:
        status, _ = srv.post('api/flash/update', {})
        check(status == 202, f'update: {status}')
    finally:
        out = srv.stop(ctrl_c=True)
    check_waited_for_the_update(srv, d, image, out)


def test_ctrl_c_as_the_update_starts(d):
    # The Ctrl-C comes while the update's run is being started, before it has left the
    # server's process group (the test hook sends it there): the signal stops the server,
    # not the update.
    env = dict(os.environ, BK_SERVE_CTRL_C_AT_START='update')
    srv, image = stop_case(d, 'start', env=env)
    try:
        status, _ = srv.post('api/flash/update', {})
        check(status == 202, f'update: {status}')
    finally:
        out = srv.wait()
    check_waited_for_the_update(srv, d, image, out)


def test_hardware_needs_write(d):
    # A board that is hardware (a stand-in that answers as boardctl.exe does there and logs
    # its command lines): without --write every change is refused before any run; with it,
    # each change is a --write run, which saves a snapshot first, and no run gets --state.
    log = os.path.join(d, 'calls.log')
    env = dict(os.environ, STAND_IN_LOG=log, XDG_STATE_HOME=os.path.join(d, 'xdg'))
    env.pop('BOARDCTL_STATE', None)
    program = os.path.join(HERE, 'hardware_stand_in.sh')
    srv = Server(EXE, os.path.join(d, 'hw.json'), '--program', program, env=env, state_option=False)
    try:
        for path, body in (('api/set', GOOD['api/set']), ('api/reset', GOOD['api/reset']), ('api/fan', GOOD['api/fan']),
                           ('api/flash/update', {})):
            status, answer = srv.post(path, body)
            check(status == 403 and 'nothing was changed (boardctl serve --write allows changes)' in answer['error'],
                  f'{path} on hardware: {status} {answer}')
        calls = open(log).read()
        check(' set ' not in calls and ' fan ' not in calls and 'update' not in calls, f'changes ran: {calls}')
        status, board = srv.get('api/board')
        check(board == {'board': 'hardware', 'write': False, 'state': None, 'snapshot': ''}, f'board: {board}')
        check(srv.lines[0].strip() == 'boardctl serve: board hardware, read-only (changes need --write)', f'{srv.lines}')
    finally:
        srv.stop()
    srv = Server(EXE, os.path.join(d, 'hw.json'), '--program', program, '--write', env=env, state_option=False)
    try:
        open(log, 'w').close()
        for _ in range(2):
            status, answer = srv.post('api/set', GOOD['api/set'])
            check(status == 200 and answer['answer']['result'] == 'stored', f'set with --write: {status} {answer}')
        calls = open(log).read().splitlines()
        sets = [c for c in calls if ' set ' in c]
        check(len(sets) == 2 and all(c.startswith('--json --write set ') for c in sets), f'runs: {calls}')
        check(not any('--state' in c for c in calls[1:]), f'--state given to hardware: {calls}')
        snaps = sorted(os.listdir(os.path.join(d, 'xdg', 'boardctl')))
        status, board = srv.get('api/board')
        check(board['snapshot'] == os.path.join(d, 'xdg', 'boardctl', snaps[0]), f'snapshot: {board} {snaps}')
    finally:
        out = srv.stop()
    check(f'snapshot before the first change: {board["snapshot"]}' in out, f'snapshot path not printed: {out}')
    # A state file named for hardware is refused, as every command refuses it.
    r = subprocess.run([EXE, '--state', os.path.join(d, 'hw.json'), 'serve', '--port', '0', '--program', program],
                       capture_output=True, text=True, timeout=20, env=env)
    check(r.returncode == 2 and r.stderr.strip() == 'boardctl: --state: the hardware board has no state file',
          f'--state on hardware: {r.returncode} {r.stderr}')


def test_listen_and_port(d):
    # Another address than the loopback one is warned about; a port in use is one line, exit 2.
    srv = Server(EXE, os.path.join(d, 'l.json'))
    try:
        r = subprocess.run([EXE, '--state', os.path.join(d, 'l.json'), 'serve', '--port', str(srv.port)],
                           capture_output=True, text=True, timeout=20)
        check(r.returncode == 2 and r.stderr.strip() == f'boardctl: cannot listen on 127.0.0.1 port {srv.port}',
              f'port in use: {r.returncode} {r.stderr}')
    finally:
        srv.stop()
    for port, message in (('70000', '--port takes 0 to 65535'), ('-1', '--port takes 0 to 65535')):
        r = subprocess.run([EXE, 'serve', '--port', port], capture_output=True, text=True, timeout=20)
        check(r.returncode == 2 and message in r.stderr, f'--port {port}: {r.returncode} {r.stderr}')
    p = subprocess.Popen([EXE, '--state', os.path.join(d, 'l.json'), 'serve', '--port', '0', '--listen', '0.0.0.0'],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = p.stdout.readline()
        check(line.startswith('boardctl serve: board simulated'), f'start: {line}')
    finally:
        p.terminate()
        out, err = p.communicate(timeout=20)
    check('warning: listening on 0.0.0.0' in err, f'no warning: {err}')
    check(p.returncode == 0 and out.strip().endswith('boardctl serve: stopped'), f'stop: {p.returncode} {out}')


def main():
    passed = failed = 0
    shared = [test_page_is_built_in, test_changes_need_the_token, test_bad_bodies, test_set_answers_and_read_back,
              test_views, test_fan_change, test_state_file_shared_with_boardctl, test_capsule_and_update]
    own = [test_stop_waits_for_the_update, test_ctrl_c_as_the_update_starts, test_hardware_needs_write, test_listen_and_port]
    with scratch() as d:
        for t in shared + own:
            state = os.path.join(d, t.__name__ + '.json')
            srv = Server(EXE, state) if t in shared else None
            try:
                t(srv, d) if srv else t(d)
                passed += 1
            except Fail as e:
                failed += 1
                print(f'FAIL {t.__name__}: {e}')
            finally:
                if srv:
                    srv.stop()
    print(f'{passed} passed, {failed} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
