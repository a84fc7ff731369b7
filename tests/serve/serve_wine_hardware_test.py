"""boardctl serve on hardware: the native server runs boardctl.exe under Wine for every
request, in a user's folder with the recording HWIO.dll in front of the simulated one
(renamed HWIO_hw.dll, its board kept in a state file of its own, as a machine keeps its
settings). Without --write a change is refused and the board keeps its settings; with it
the change runs, after a snapshot, and reads back.
Usage: serve_wine_hardware_test.py WINE_RUN DIST NATIVE_BOARDCTL"""
import os
import shutil
import stat
import subprocess
import sys

from serve_common import Fail, Server, check, scratch

WINE_RUN, DIST, NATIVE = sys.argv[1:4]


def main():
    if not os.access(NATIVE, os.X_OK):
        # Built in the native tree beside this one (make test builds both).
        print(f'note: no native boardctl at {NATIVE}: serve on hardware not tried here')
        print('0 passed, 0 failed, 1 skipped')
        return 0
    with scratch() as d:
        exe = os.path.join(d, 'boardctl-native')
        shutil.copy(NATIVE, exe)  # once: its flavour may be relinking it meanwhile
        # the page server module that serve loads from beside the program
        shutil.copy(os.path.join(os.path.dirname(NATIVE), 'boardctl-serve.so'), d)
        user = os.path.join(d, 'user')
        os.mkdir(user)
        for f in ('sim/boardctl.exe', 'sim/ITEMHOST.dll', 'itembridge.dll', 'flashkit32.dll'):
            shutil.copy(os.path.join(DIST, f), user)
        shutil.copy(os.path.join(DIST, 'record', 'HWIO.dll'), os.path.join(user, 'HWIO.dll'))
        shutil.copy(os.path.join(DIST, 'sim', 'HWIO.dll'), os.path.join(user, 'HWIO_hw.dll'))
        machine, log = os.path.join(d, 'machine.json'), os.path.join(d, 'runs.log')
        run = os.path.join(d, 'run.sh')
        with open(run, 'w') as f:
            f.write('#!/usr/bin/env bash\n'
                    f'echo "$*" >> {log}\n'
                    f'export BOARDKIT_SIM_STATE={machine} BOARDKIT_TRACE={d}/scratch.bin\n'
                    f'exec {WINE_RUN} {user}/boardctl.exe "$@"\n')
        os.chmod(run, os.stat(run).st_mode | stat.S_IXUSR)
        set_fast_boot = {'item': 'Fast Boot', 'value': 'Auto', 'store': True}
        try:
            srv = Server(exe, os.path.join(d, 'unused.json'), '--program', run, state_option=False)
            try:
                check(srv.lines[0].strip() == 'boardctl serve: board hardware, read-only (changes need --write)',
                      f'start: {srv.lines}')
                status, sensors = srv.get('api/sensors')
                check(status == 200 and any(s['name'] == 'CPU' for s in sensors['sensors']), f'sensors: {sensors}')
                before = open(machine, 'rb').read() if os.path.exists(machine) else None
                status, answer = srv.post('api/set', set_fast_boot)
                check(status == 403 and 'boardctl serve --write' in answer['error'], f'set: {status} {answer}')
                check(' set ' not in open(log).read(), 'a set ran without --write')
                check((open(machine, 'rb').read() if os.path.exists(machine) else None) == before,
                      'the board changed without --write')
            finally:
                srv.stop()
            srv = Server(exe, os.path.join(d, 'unused.json'), '--program', run, '--write', state_option=False)
            try:
                status, answer = srv.post('api/set', set_fast_boot)
                check(status == 200 and answer['answer']['result'] == 'stored', f'set with --write: {answer}')
                check(answer['readBack']['value'] == 1 and answer['readBack']['board'] == 'hardware',
                      f'read back: {answer["readBack"]}')
                status, board = srv.get('api/board')
                check(board['write'] and board['snapshot'].endswith('.json'), f'board: {board}')
            finally:
                out = srv.stop()
            check(f'snapshot before the first change: {board["snapshot"]}' in out, f'snapshot not named: {out}')
            runs = open(log).read().splitlines()
            # Only the first question of each server (what the board is) names a state file.
            check(not any('--state' in r for r in runs if not r.endswith(' init')), f'--state on hardware: {runs}')
            check(any(r.startswith('--json --write set ') for r in runs), f'no --write set: {runs}')
        except Fail as e:
            print(f'FAIL: {e}')
            print('0 passed, 1 failed')
            return 1
    print('1 passed, 0 failed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
