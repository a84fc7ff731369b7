// The live page of boardctl serve: polls the server's JSON endpoints; every change carries
// the token of the page's URL.
'use strict';
const token = new URLSearchParams(location.search).get('token') || '';
const HISTORY = 180;  // readings kept per sensor: three minutes at one a second
const seen = new Map();  // sensor id -> {min, max, history}

function $(sel, root) { return (root || document).querySelector(sel); }
function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') e.className = v; else if (k.startsWith('data-')) e.setAttribute(k, v); else e[k] = v;
  }
  for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(c == null ? '' : String(c)));
  return e;
}
function status(text) { $('#status').textContent = text; }

async function api(path, body, raw) {
  const init = body === undefined ? {} : {
    method: 'POST',
    headers: { 'X-Boardctl-Token': token, 'Content-Type': raw ? 'application/octet-stream' : 'application/json' },
    body: raw ? body : JSON.stringify(body),
  };
  const res = await fetch(path, init);
  const j = await res.json().catch(() => ({ error: 'no JSON answer (' + res.status + ')' }));
  j.httpStatus = res.status;
  return j;
}

// ---- sensors

function digits(s) { return s.unit === 'V' ? 3 : s.unit === 'RPM' ? 0 : 1; }
function fmtReading(s, v) { return v == null ? '-' : v.toFixed(digits(s)) + ' ' + s.unit; }
function fmtRange(s, lo, hi) {
  return lo == null || hi == null ? '-' : `${lo.toFixed(digits(s))} .. ${hi.toFixed(digits(s))} ${s.unit}`;
}

function graph(history, lo, hi) {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('class', 'graph');
  svg.setAttribute('viewBox', `0 0 ${HISTORY} 24`);
  svg.setAttribute('preserveAspectRatio', 'none');
  const min = Math.min(lo, ...history), max = Math.max(hi, ...history), span = max - min || 1;
  // Until three minutes are seen, the readings so far fill the width.
  const dx = history.length > 1 ? (HISTORY - 1) / (history.length - 1) : 0;
  const pts = history.map((v, i) => `${(i * dx).toFixed(1)},${(23 - 22 * (v - min) / span).toFixed(1)}`);
  const line = document.createElementNS('http://www.w3.org/2000/svg', 'polyline');
  line.setAttribute('points', pts.join(' '));
  svg.append(line);
  return svg;
}

async function refreshSensors() {
  try {
    const j = await api('api/sensors');
    if (!j.sensors) throw new Error(j.error);
    const body = $('#sensors tbody');
    body.replaceChildren();
    for (const s of j.sensors) {
      const rec = seen.get(s.id) || { min: Infinity, max: -Infinity, history: [] };
      if (typeof s.value === 'number') {
        rec.min = Math.min(rec.min, s.value);
        rec.max = Math.max(rec.max, s.value);
        rec.history.push(s.value);
        if (rec.history.length > HISTORY) rec.history.shift();
      }
      seen.set(s.id, rec);
      // min/max: the board's limits (ALARM outside them); rangeLow/rangeHigh: what the
      // sensor can read.
      const lo = s.rangeLow ?? s.min, hi = s.rangeHigh ?? s.max;
      body.append(el('tr', { 'data-sensor': s.name, 'data-id': s.id },
        el('td', {}, s.name),
        el('td', { class: 'num reading' }, s.value == null ? '(' + s.result + ')' : fmtReading(s, s.value)),
        el('td', { class: 'num limits' }, s.min == null && s.max == null ? '-' : fmtRange(s, s.min, s.max)),
        el('td', { class: 'num' }, fmtRange(s, lo, hi)),
        el('td', { class: 'num seen' }, rec.history.length ? fmtRange(s, rec.min, rec.max) : '-'),
        el('td', {}, graph(rec.history, lo, hi)),
        el('td', {}, s.alarm ? el('span', { class: 'alarm' }, 'ALARM') : '')));
    }
    updateFanSensors();
  } catch (e) {
    status('sensors: ' + e.message);
  }
  setTimeout(refreshSensors, 1000);
}

// ---- fans

const fanAnswers = new Map();  // fan -> its last answer, kept when the list is read again
function sensorText(name) {
  const row = document.querySelector(`#sensors tr[data-sensor="${CSS.escape(name)}"] .reading`);
  return row ? row.textContent : '';
}
function updateFanSensors() {
  for (const td of document.querySelectorAll('#fans td.speed')) td.textContent = sensorText(td.dataset.header) || '-';
  for (const td of document.querySelectorAll('#fans td.sources')) {
    const names = JSON.parse(td.dataset.sources || '[]');
    td.textContent = names.length ? names.map(n => `${n} (${sensorText(n) || '?'})`).join(', ') : '-';
  }
}

async function loadFans() {
  const j = await api('api/fans');
  if (!j.fans) return status('fans: ' + j.error);
  const body = $('#fans tbody');
  body.replaceChildren();
  for (const f of j.fans) {
    const low = el('select', { class: 'low-speed' }, el('option', { value: '' }, 'low speed …'),
      el('option', { value: 'on' }, 'on'), el('option', { value: 'off' }, 'off'));
    const mode = el('select', { class: 'mode' }, el('option', { value: '' }, 'mode …'),
      el('option', { value: 'pwm' }, 'PWM'), el('option', { value: 'dc' }, 'DC'));
    const sources = el('input', { class: 'sources', placeholder: 'sources, e.g. CPU,MotherBoard' });
    const answer = el('span', { class: 'answer' });
    const last = fanAnswers.get(f.fan);
    if (last) showAnswer(answer, last.j, last.text);
    const go = el('button', { class: 'fan-set' }, 'set');
    go.onclick = async () => {
      const j = await api('api/fan', { fan: f.fan, lowSpeed: low.value, mode: mode.value, sources: sources.value });
      // One answer per setting changed: {"low-speed": {"result": …}, "sources": {…}}.
      const text = Object.entries(j.answer || {}).filter(([, v]) => v && typeof v === 'object' && 'result' in v)
        .map(([k, v]) => `${k}: ${v.result}`).join(', ');
      fanAnswers.set(f.fan, { j, text });
      showAnswer(answer, j, text);
      loadFans();
    };
    body.append(el('tr', { 'data-fan': f.fan },
      el('td', {}, f.fan), el('td', {}, f.header), el('td', { class: 'num speed', 'data-header': f.header }),
      el('td', {}, f.control), el('td', { class: 'mode' }, fanModeText(f)), el('td', { class: 'sensed' }, f.sensed),
      el('td', { class: 'sources', 'data-sources': JSON.stringify(f.sources) }),
      el('td', {}, low, mode, sources, go, answer)));
  }
  updateFanSensors();
}

// ---- settings

function showAnswer(span, j, text) {
  span.className = 'answer ' + (j.httpStatus === 200 ? 'ok' : 'bad');
  span.textContent = j.httpStatus === 200 ? text : j.error;
}

function valueInput(item) {
  if (Array.isArray(item.options)) {
    const s = el('select', { class: 'value-input' });
    item.options.forEach((o) => s.append(el('option', { value: String(o.index) }, `${o.index} ${o.label}`)));
    s.value = String(item.value);
    return s;
  }
  return el('input', { class: 'value-input', value: item.fields ? '' : String(item.value ?? ''),
    placeholder: item.fields ? 'FIELD=VALUE' : 'value' });
}

// The stored value where it differs from the live one (it takes effect at the next boot);
// for the items whose value is the stored one, what the hardware runs now.
function storedText(item) {
  const live = item.live;
  if (live != null && typeof live === 'object') return 'now: ' + (live.text ?? live.value);
  const st = item.stored;
  if (st == null || typeof st !== 'object' || st.value === item.value) return '';
  return 'stored: ' + (st.text ?? st.value);
}

// A fan's drive mode as its settings give it, marked where the header senses another,
// as boardctl fan shows it.
function fanModeText(f) {
  if (!f.modeName) return f.mode;
  const mark = !f.stored ? '' : f.stored.from === 'the next boot' ? ' (next boot)' : ' (detected)';
  return `${f.mode} ${f.modeName}${mark}`;
}

function itemRow(item) {
  const name = item.name || '(unnamed)';
  const row = el('tr', { 'data-item': item.id },
    el('td', {}, item.id), el('td', {}, name), el('td', { class: 'value' }, item.text),
    el('td', { class: 'stored' }, storedText(item)),
    el('td', {}, item.range));
  const edit = el('td', {});
  if (item.settable) {
    const input = valueInput(item);
    const answer = el('span', { class: 'answer' });
    const set = el('button', { class: 'set' }, 'set');
    const reset = el('button', { class: 'reset' }, 'default');
    const after = (j) => {
      const a = j.answer || {};
      showAnswer(answer, j, a.result || '');
      if (j.readBack && j.readBack.text) {
        $('.value', row).textContent = j.readBack.text;
        $('.stored', row).textContent = storedText(j.readBack);
      }
    };
    set.onclick = async () => after(await api('api/set', { item: item.id, value: input.value,
      store: $('#opt-store').checked, apply: $('#opt-apply').checked }));
    reset.onclick = async () => after(await api('api/reset', { item: item.id, store: $('#opt-store').checked }));
    edit.append(input, set, reset, answer);
  }
  row.append(edit);
  return row;
}

async function loadSettings() {
  const j = await api('api/items');
  if (!j.groups) return status('settings: ' + j.error);
  const root = $('#settings');
  root.replaceChildren();
  for (const g of j.groups) {
    const items = g.items.filter(i => !i.monitor);
    if (!items.length) continue;
    const table = el('table', {}, el('thead', {}, el('tr', {}, ...['id', 'name', 'value', '', 'range', 'change'].map(h => el('th', {}, h)))));
    const tbody = el('tbody', {});
    items.forEach(i => tbody.append(itemRow(i)));
    table.append(tbody);
    root.append(el('details', { open: true }, el('summary', {}, `${g.title} (${items.length})`), table));
  }
}

// ---- firmware

function showPlan(plan) {
  const bar = $('#plan');
  bar.replaceChildren();
  if (!plan) return;
  for (const r of plan.regions) {
    const d = el('div', { class: r.state, title: `${r.region} 0x${r.offset.toString(16)} +0x${r.size.toString(16)}: ${r.state}` });
    d.style.left = (100 * r.offset / plan.flashSize) + '%';
    d.style.width = (100 * r.size / plan.flashSize) + '%';
    d.dataset.state = r.state;
    bar.append(d);
  }
}

async function upload() {
  const file = $('#capsule-file').files[0];
  if (!file) return status('choose a capsule file first');
  status('uploading ' + file.name + ' …');
  const j = await api('api/capsule', await file.arrayBuffer(), true);
  status('');
  if (j.httpStatus !== 200) return ($('#check-result').textContent = j.error);
  const info = $('#capsule-info');
  info.replaceChildren();
  const shown = Object.assign({ name: file.name }, j.info);
  delete shown.file;  // the server's own copy
  for (const [k, v] of Object.entries(shown)) info.append(el('dt', {}, k), el('dd', {}, typeof v === 'object' ? JSON.stringify(v) : v));
  const c = j.check || {};
  $('#check-result').textContent = c.error || `${c.status}${c.message ? ': ' + c.message : ''} (${c.blocks} blocks to write)`;
  $('#check-result').dataset.status = c.status || 'error';
  showPlan(j.plan);
  $('#update').disabled = j.checkExit !== 0;
}

async function runUpdate() {
  $('#update').disabled = true;
  $('#summary').replaceChildren();
  const start = await api('api/flash/update', {});
  if (start.httpStatus !== 202) { $('#summary').textContent = start.error; $('#update').disabled = false; return; }
  for (;;) {
    await new Promise(r => setTimeout(r, 200));
    const s = await api('api/flash/status');
    $('#progress').value = Math.max(0, s.percent);
    $('#percent').textContent = s.percent >= 0 ? s.percent + ' %' : '';
    if (!s.running) { showSummary(s.result); break; }
  }
  $('#update').disabled = false;
}

function showSummary(result) {
  const box = $('#summary');
  const a = (result && result.answer) || {};
  box.append(el('p', { class: 'result', 'data-status': a.status || 'error' },
    result && result.error ? result.error : `${a.status}: ${a.message}`));
  if (Array.isArray(a.regions)) {
    const t = el('table', {}, el('thead', {}, el('tr', {}, el('th', {}, 'region'), el('th', {}, 'offset'), el('th', {}, 'size'), el('th', {}, 'blocks written'), el('th', {}, ''))));
    for (const r of a.regions) t.append(el('tr', {}, el('td', {}, r.region), el('td', {}, r.offset), el('td', {}, r.size), el('td', { class: 'num' }, r.blocksWritten), el('td', {}, r.state)));
    box.append(t);
  }
}

// ---- start

async function start() {
  if (!token) status('no token in the URL: the page can only read (use the URL boardctl serve printed)');
  const b = await api('api/board');
  $('#board').textContent = `board: ${b.board}, state ${b.state}${b.board === 'hardware' && !b.write ? ' (read-only: serve --write allows changes)' : ''}`;
  $('#upload').onclick = upload;
  $('#update').onclick = runUpdate;
  refreshSensors();
  await Promise.all([loadFans(), loadSettings()]);
  document.body.dataset.ready = 'yes';
}
start();
