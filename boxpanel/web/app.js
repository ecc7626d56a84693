// SPDX-License-Identifier: Apache-2.0
// The console: one event stream from the box keeps every page current.
// Texts from the box are only ever set as text, never as markup.
'use strict';

const $ = (id) => document.getElementById(id);
let csrf = '';
let paused = false;
let traceLines = [];      // {seq, text}, the newest last
let lastSeq = 0;
const traceKeep = 1000;

function set(id, value) {
  const text = value === undefined || value === '' ? '–' : String(value);
  if ($(id).textContent !== text) $(id).textContent = text;
}

function age(seconds) {
  if (seconds < 60) return seconds + ' s';
  if (seconds < 3600) return Math.floor(seconds / 60) + ' min';
  if (seconds < 86400) return Math.floor(seconds / 3600) + ' h';
  return Math.floor(seconds / 86400) + ' d';
}

function when(unix) {
  return unix > 0 ? new Date(unix * 1000).toLocaleString() : '';
}

function row(cells) {
  const tr = document.createElement('tr');
  for (const c of cells) {
    const td = document.createElement('td');
    td.textContent = c;
    tr.appendChild(td);
  }
  return tr;
}

function fillTable(id, rows) {
  $(id).replaceChildren(...rows.map(row));
}

// ---- pages ----------------------------------------------------------------

function showPage() {
  const name = (location.hash || '#overview').slice(1);
  for (const page of document.querySelectorAll('.page')) page.hidden = page.id !== name;
  for (const link of document.querySelectorAll('nav a')) {
    link.classList.toggle('active', link.dataset.page === name);
  }
  if (name === 'history') loadHistory();
}

// ---- overview ---------------------------------------------------------------

function showOverview(o) {
  const k = o.kst.fields;
  set('kst-status', o.kst.present ? k.Status : 'no status file');
  set('kst-signal', k.Signal);
  set('kst-error', k.Error);
  set('kst-sim', k['SIM Error'] || (o.kst.present ? 'OK' : ''));
  set('kst-call', k['Call Error']);
  set('kst-cms', k['CMS Error'] ? k['CMS Error'] + ' (' + k['CMS Error Code'] + ')' : '');
  set('sms-error', o.sms_error);
  $('kst-error').classList.toggle('bad', o.kst.present && k.Error !== 'OK');

  const led = $('led');
  led.className = 'led ' + o.led.name.replace(' ', '-');
  set('led-name', o.led.name);
  set('callerid', o.callerid);

  const s = o.sbd.fields;
  set('sbd-state', o.sbd.present ? s.state : 'no status file');
  set('sbd-imei', s.imei);
  set('sbd-service', s.service === '1' ? 'in service' : s.service === '0' ? 'no service' : '');
  const bars = parseInt(s.signal, 10);
  set('sbd-signal', !o.sbd.present ? '' : isNaN(bars) || bars < 0 ? 'unknown' : bars + ' of 5');
  $('sbd-bars').replaceChildren(...[1, 2, 3, 4, 5].map((i) => {
    const b = document.createElement('i');
    if (bars >= i) b.className = 'on';
    return b;
  }));
  const session = parseInt(s.last_session, 10);
  const results = [['MO', s.last_mo_status], ['MT', s.last_mt_status]].filter(([, v]) => v !== undefined && v !== '-1');
  set('sbd-session', session > 0 ? [when(session), ...results.map(([k, v]) => k + ' ' + v)].join(', ') : '');
  set('sbd-msn', o.sbd.present ? (s.momsn || '–') + ' / ' + (s.mtmsn || '–') : '');
  set('sbd-queued', s.queued_mo);
  set('sbd-budget', s.budget_left === '-1' ? 'no budget' : s.budget_left);

  const t = o.tunnel;
  set('tunnel', t.present ? 'in ' + t.rx_packets + ' packets (' + t.rx_bytes + ' bytes), out ' +
      t.tx_packets + ' packets (' + t.tx_bytes + ' bytes)' : 'not up');
  fillTable('lock-list', o.locks.map((l) => [l.device, l.pid || '–', l.program || '–', age(l.age), l.state]));
  $('no-locks').hidden = o.locks.length > 0;
  $('daemons').replaceChildren(...o.daemons.map((d) => {
    const li = document.createElement('li');
    li.textContent = d.name + (d.pid ? ' (' + d.pid + ')' : ' – not running');
    li.className = d.pid ? 'ok' : 'off';
    return li;
  }));
}

// ---- link trace -------------------------------------------------------------

function traceMatches(line, filter) {
  return !filter || line.text.toLowerCase().includes(filter);
}

function showTrace() {
  if (paused) return;
  const filter = $('filter').value.trim().toLowerCase();
  const shown = traceLines.filter((l) => traceMatches(l, filter));
  const box = $('trace-lines');
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  box.textContent = shown.map((l) => l.text).join('\n');
  if (atEnd) box.scrollTop = box.scrollHeight;
  set('trace-count', shown.length + ' of ' + traceLines.length + ' lines');
}

function addTrace(lines) {
  for (const l of lines) {
    if (l.seq <= lastSeq) continue;
    traceLines.push(l);
    lastSeq = l.seq;
  }
  if (traceLines.length > traceKeep) traceLines = traceLines.slice(-traceKeep);
  showTrace();
}

// ---- messages ---------------------------------------------------------------

function showMessages(m) {
  set('mo-max', m.mo_max);
  set('bridge', m.bridge ? '' : '(bridge not reachable)');
  set('outbox-count', '(' + m.outbox.count + ')');
  set('inbox-count', '(' + m.inbox.count + ')');
  fillTable('outbox', m.outbox.entries.map((e) => [e.name, e.size, age(e.age)]));
  fillTable('inbox', m.inbox.entries.map((e) => [e.name, e.size, age(e.age)]));
  fillTable('mt', m.mt.slice().reverse().map((e) => [when(e.time), e.size, e.text]));
  fillTable('sent', m.sent.slice().reverse().map((e) => [when(e.time), e.user, e.name, e.size]));
}

function sendKind() {
  return document.querySelector('input[name=kind]:checked').value;
}

async function send(event) {
  event.preventDefault();
  const kind = sendKind();
  const form = new FormData();
  if (kind === 'file') {
    const file = $('send-file').files[0];
    if (!file) return;
    form.append('file', file);
  } else {
    form.append(kind, $('send-text').value);
  }
  $('send-button').disabled = true;
  try {
    const answer = await fetch('/api/send', {
      method: 'POST', body: form, headers: { 'X-CSRF-Token': csrf }, credentials: 'same-origin',
    });
    const result = await answer.json();
    set('send-result', answer.ok ? 'Queued as ' + result.name + ' (' + result.size + ' bytes)' : result.error);
    if (answer.ok) $('send-text').value = '';
  } catch (e) {
    set('send-result', 'The box does not answer');
  }
  $('send-button').disabled = false;
}

// ---- history ----------------------------------------------------------------

function svg(name, attributes) {
  const e = document.createElementNS('http://www.w3.org/2000/svg', name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  return e;
}

// Draws `points` ([time, value]) as steps over the span, values 0..top.
function drawSteps(id, points, top, now, span) {
  const chart = $(id);
  const width = 700;
  const height = Number(chart.getAttribute('viewBox').split(' ')[3]);
  const x = (t) => Math.max(0, Math.min(width, ((t - (now - span)) / span) * width));
  const y = (v) => height - 4 - (v / top) * (height - 12);
  const parts = [svg('line', { x1: 0, y1: height - 4, x2: width, y2: height - 4, class: 'axis' })];
  let d = '';
  let last = null;
  for (const [t, v] of points) {
    if (v < 0) continue;
    d += (d ? ' H' + x(t) + ' V' + y(v) : 'M' + x(t) + ' ' + y(v));
    last = v;
  }
  if (d) {
    d += ' H' + width;
    parts.push(svg('path', { d, class: 'series' }));
  }
  for (let day = 1; day < 7; day++) {
    parts.push(svg('line', { x1: (day / 7) * width, y1: 0, x2: (day / 7) * width, y2: height - 4, class: 'grid' }));
  }
  parts.push(...dayLabels(height));
  const topLabel = svg('text', { x: 4, y: 12, class: 'label' });
  topLabel.textContent = String(top);
  parts.push(topLabel);
  chart.replaceChildren(...parts);
  chart.dataset.points = String(points.length);
  return last;
}

// "-6 d" .. "now" under the day lines.
function dayLabels(height) {
  return [1, 2, 3, 4, 5, 6, 7].map((day) => {
    const label = svg('text', { x: (day / 7) * 700 - 4, y: height - 8, class: 'label', 'text-anchor': 'end' });
    label.textContent = day === 7 ? 'now' : '-' + (7 - day) + ' d';
    return label;
  });
}

function drawSessions(id, records, now, span) {
  const chart = $(id);
  const parts = [svg('line', { x1: 0, y1: 76, x2: 700, y2: 76, class: 'axis' }), ...dayLabels(80)];
  for (const [t, , , session] of records) {
    if (session < 0) continue;
    const x = Math.max(0, Math.min(700, ((t - (now - span)) / span) * 700));
    parts.push(svg('line', { x1: x, y1: 10, x2: x, y2: 76, class: session <= 4 ? 'good' : 'failed' }));
  }
  chart.replaceChildren(...parts);
}

async function loadHistory() {
  const answer = await fetch('/api/history', { credentials: 'same-origin' });
  if (!answer.ok) return;
  const h = await answer.json();
  drawSteps('chart-signal', h.records.map((r) => [r[0], r[1]]), 5, h.now, h.span);
  drawSteps('chart-service', h.records.map((r) => [r[0], r[2]]), 1, h.now, h.span);
  drawSessions('chart-sessions', h.records, h.now, h.span);
}

// ---- start ------------------------------------------------------------------

function listen() {
  const events = new EventSource('/api/events?since=' + lastSeq);
  events.onopen = () => $('live').classList.remove('off');
  events.onerror = () => $('live').classList.add('off');
  events.addEventListener('overview', (e) => showOverview(JSON.parse(e.data)));
  events.addEventListener('messages', (e) => showMessages(JSON.parse(e.data)));
  events.addEventListener('trace', (e) => addTrace(JSON.parse(e.data).lines));
}

async function start() {
  const answer = await fetch('/api/session', { credentials: 'same-origin' });
  if (!answer.ok) {
    window.location.assign('/login.html');
    return;
  }
  const session = await answer.json();
  csrf = session.csrf;
  set('user', session.user);

  window.addEventListener('hashchange', showPage);
  showPage();
  $('pause').addEventListener('click', () => {
    paused = !paused;
    $('pause').textContent = paused ? 'Resume' : 'Pause';
    $('pause').classList.toggle('active', paused);
    showTrace();
  });
  $('filter').addEventListener('input', showTrace);
  $('send').addEventListener('submit', send);
  for (const radio of document.querySelectorAll('input[name=kind]')) {
    radio.addEventListener('change', () => {
      $('send-file').hidden = sendKind() !== 'file';
      $('send-text').hidden = sendKind() === 'file';
    });
  }
  $('logout').addEventListener('click', async () => {
    await fetch('/api/logout', { method: 'POST', headers: { 'X-CSRF-Token': csrf }, credentials: 'same-origin' });
    window.location.assign('/login.html');
  });
  listen();
}

start();
