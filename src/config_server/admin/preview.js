// What players will see: the admin page's preview of the rows being edited.
// Preview posts them to /admin/api/preview, which plays whole sessions of the
// game's built-in player with them and with the version now published; the
// page asks for the report until it is there, then shows the warnings, the
// figures beside the published version's, a timeline per player kind (plain
// SVG, one row per session) and the screens at the first interstitial and the
// first banner. Served after app.js, in the same script; as there, stored
// text reaches the page only through textContent.

const pv = {
  available: null,  // the server can run previews (it was given the game)
  message: '',      // how to make it able to, when it cannot
  token: null,      // the document the section shows
  lib: null,
  run: 0,           // the preview asked for last
  timer: null,
};
const svgNs = 'http://www.w3.org/2000/svg';
const pvColours = { A: '#e0600f', I: '#1f63c6', U: '#2e8b3e', rate: '#8e24aa', over: '#333', promotion: '#00897b', toast: '#c99a06' };
const pvKindNames = { new: 'new players', casual: 'casual players', good: 'good players' };

function svg(tag, attrs = {}, children = []) {
  const node = document.createElementNS(svgNs, tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'title') node.appendChild(Object.assign(document.createElementNS(svgNs, 'title'), { textContent: v }));
    else if (k === 'text') node.textContent = v;
    else node.setAttribute(k, String(v));
  }
  for (const child of children) node.appendChild(child);
  return node;
}

// What to do so that Preview runs, as a sentence.
function previewHowTo() { return pv.message.charAt(0).toUpperCase() + pv.message.slice(1) + '.'; }

function pvSeconds(s) {
  if (s === null || s === undefined) return 'none';
  return (s < 10 ? s.toFixed(1) : s.toFixed(0)) + ' s';
}

async function loadPreviewSettings() {
  try {
    const res = await api('GET', '/admin/api/preview');
    pv.available = res.available;
    pv.message = res.message || '';
    if (res.defaults) {
      $('pv-minutes').value = res.defaults.minutes;
      $('pv-sessions').value = res.defaults.sessions;
    }
  } catch (e) {
    pv.available = false;
    pv.message = 'previews cannot be asked for: ' + e.message;
  }
  $('run-preview').title = pv.available
    ? 'Play whole sessions of the game with these rows, beside the published version'
    : previewHowTo();
  if (!pv.available) $('run-preview').classList.add('unavailable');
}

// Called by openDocument: the section follows the open document; a report
// stays while the same document is open (across saves).
function showPreviewFor(token, lib) {
  $('player-preview').hidden = false;
  if (token === pv.token && lib === pv.lib) return;
  clearTimeout(pv.timer);
  pv.token = token;
  pv.lib = lib;
  pv.run = 0;
  $('run-preview').disabled = false;
  $('pv-report').hidden = true;
  $('pv-status').textContent = pv.available === false
    ? previewHowTo()
    : 'Preview plays whole sessions of the game with the rows above, as new, casual and good players, ' +
      'beside the version now published.';
  fillCommonChoices(token, lib);
}

// The common document the game would fetch beside this one: a document of
// the same lib; the one whose token says "common" unless another was picked.
async function fillCommonChoices(token, lib) {
  const select = $('pv-common');
  const before = select.value;
  let documents = [];
  try { documents = (await api('GET', '/admin/api/documents')).documents; } catch (e) { /* none offered */ }
  if (token !== pv.token) return;
  const others = documents.filter((d) => d.lib === lib && d.token !== token);
  select.replaceChildren(el('option', { value: '', text: 'none' }),
    ...others.map((d) => el('option', { value: d.token, text: d.token })));
  const pick = others.find((d) => d.token === before) || others.find((d) => /common/i.test(d.token));
  select.value = pick ? pick.token : '';
}

async function runPreview() {
  if (!pv.available) {
    $('pv-status').textContent = previewHowTo();
    setStatus(previewHowTo(), 'error');
    return;
  }
  const token = state.token, lib = state.lib;
  const body = {
    rows: state.rows,
    common_token: $('pv-common').value || null,
    minutes: Number($('pv-minutes').value),
    sessions: Number($('pv-sessions').value),
  };
  $('run-preview').disabled = true;
  try {
    pv.run = (await api('POST', '/admin/api/preview?' + query(), body)).run;
    setStatus('Previewing these rows\u2026');
  } catch (e) {
    if (e.status === 409) {
      pv.run = e.data.run;
      setStatus('A preview of this document is running already; its report shows here when it ends.', 'info');
    } else {
      $('run-preview').disabled = false;
      setStatus('Cannot preview: ' + plainMessage(e.message), 'error');
      return;
    }
  }
  pollPreview(token, lib, pv.run);
}

async function pollPreview(token, lib, run) {
  if (token !== pv.token || lib !== pv.lib) return;
  let res;
  try {
    res = await api('GET', '/admin/api/preview?' + new URLSearchParams({ token, lib }));
  } catch (e) {
    $('run-preview').disabled = false;
    setStatus('Cannot get the preview: ' + e.message, 'error');
    return;
  }
  if (token !== pv.token || lib !== pv.lib) return;
  if (res.state === 'none') {  // the server has no preview of it: it was restarted
    $('run-preview').disabled = false;
    setStatus('The preview is gone (was the server restarted?); press Preview again.', 'error');
    return;
  }
  if (res.state === 'running' || (res.run || 0) < run) {
    $('pv-status').textContent = 'Playing sessions: ' + (res.done || 0) + ' of ' + (res.total || '?') + ' runs of the game done\u2026';
    pv.timer = setTimeout(() => pollPreview(token, lib, run), 250);
    return;
  }
  $('run-preview').disabled = false;
  if (res.state === 'failed') {
    $('pv-status').textContent = 'The preview could not run: ' + res.error;
    setStatus('The preview could not run: ' + res.error, 'error');
    return;
  }
  if (res.state === 'done') {
    renderPreview(res, token, lib);
    $('player-preview').scrollIntoView({ block: 'start' });
  }
}

function renderPreview(res, token, lib) {
  const draft = res.draft;
  const published = res.published;
  const about = draft.preview;
  const count = draft.sessions.length;
  $('pv-status').textContent = count + ' sessions of ' + about.minutes + ' minutes with these rows' +
    (published ? ', beside the published version ' + res.published_version : ' (nothing is published yet)') +
    ', played in ' + about.wall_seconds.toFixed(1) + ' s.';
  $('pv-report').hidden = false;

  // The warnings, those that the published version does not have marked
  // new, and the published version's that these rows no longer give after them.
  const warnings = $('pv-warnings');
  const before = published ? published.warnings : null;
  const item = (className, text, badge) => el('li', { className }, [
    el('span', { className: 'text', text }), ...(badge ? [el('span', { className: 'badge', text: badge })] : [])]);
  warnings.replaceChildren(...draft.warnings.map((w) =>
    item('warning', w, before && !before.includes(w) ? 'new with these rows' : '')));
  if (draft.warnings.length === 0) warnings.appendChild(item('none', 'No warnings.'));
  for (const w of before || []) if (!draft.warnings.includes(w)) warnings.appendChild(item('gone', w, 'gone with these rows'));

  renderSummary(draft, published, res.published_version);

  const timelines = $('pv-timelines');
  timelines.replaceChildren();
  for (const kind of about.kinds) {
    const mine = draft.sessions.filter((s) => s.kind === kind);
    const theirs = published ? published.sessions.filter((s) => s.kind === kind) : [];
    timelines.appendChild(el('h3', { text: (pvKindNames[kind] || kind) + ': one row per session' +
      (published ? ', the published version in grey beneath' : '') }));
    timelines.appendChild(el('div', { className: 'pv-scroll' }, [timelineOf(kind, mine, theirs, about.minutes)]));
  }
  timelines.appendChild(legend());

  renderThumbnails(res, draft, token, lib);
  $('pv-log-text').textContent = draft.settings_log.join('\n');
  $('pv-log').open = draft.warnings.some((w) => w.startsWith('the game stops reading'));
  setStatus('Preview ready: ' + (draft.warnings.length === 0 ? 'no warnings' :
    draft.warnings.length + (draft.warnings.length === 1 ? ' warning' : ' warnings')) + '.',
    draft.warnings.length === 0 ? 'ok' : 'warning');
}

const pvFigures = [
  ['interstitials_per_minute', 'interstitials a minute', (v) => v.toFixed(2)],
  ['first_interstitial_s', 'first interstitial at', pvSeconds],
  ['shortest_interstitial_gap_s', 'shortest time between two interstitials', pvSeconds],
  ['rate_prompt_s', 'rate prompt at', pvSeconds],
  ['rate_prompt_after_game_over_s', 'rate prompt after the first game over', pvSeconds],
  ['banner_cover_percent', 'most of the screen under banners', (v) => v.toFixed(1) + ' %'],
  ['banner_time_percent', 'time with a banner on screen', (v) => v.toFixed(0) + ' %'],
  ['game_overs_per_minute', 'game overs a minute', (v) => v.toFixed(2)],
];

function renderSummary(draft, published, publishedVersion) {
  const kinds = draft.preview.kinds;
  const head = $('pv-summary').querySelector('thead');
  head.replaceChildren(el('tr', {}, [
    el('th', { text: published ? 'published version ' + publishedVersion + ' \u2192 these rows' : 'these rows' }),
    ...kinds.map((k) => el('th', { text: pvKindNames[k] || k })),
  ]));
  const body = $('pv-summary').querySelector('tbody');
  body.replaceChildren();
  for (const [key, label, format] of pvFigures) {
    const cells = kinds.map((kind) => {
      const now = format(draft.summary[kind][key]);
      if (!published) return el('td', { text: now });
      const was = format(published.summary[kind][key]);
      if (was === now) return el('td', { className: 'same', text: now });
      return el('td', { className: 'changed', title: 'published: ' + was + ', these rows: ' + now }, [
        el('span', { className: 'was', text: was }), el('span', { className: 'now', text: now })]);
    });
    body.appendChild(el('tr', { className: 'figure-' + key }, [el('td', { className: 'figure', text: label }), ...cells]));
  }
}

// How long an ad stayed, from its detail ("closed after 3.0 s").
function pvDuration(event) {
  const m = /after ([0-9.]+) s/.exec(event.detail);
  return m ? Number(m[1]) : 0;
}

function markOf(event, x, y, h, grey) {
  const colour = grey ? '#9e9e9e' : event.network ? pvColours[event.network] : null;
  const title = pvSeconds(event.t) + ': ' + event.what.replace('_', ' ') + (event.network ? ' of network ' + event.network : '') +
    (event.detail ? ', ' + event.detail : '');
  const mid = y + h / 2;
  switch (event.what) {
    case 'interstitial':
      return svg('rect', { class: 'mark interstitial', x: x(event.t), y: y + 2, width: Math.max(5, x(event.t + pvDuration(event)) - x(event.t)),
        height: h - 4, rx: 2, fill: colour, title });
    case 'rewarded':
      return svg('circle', { class: 'mark rewarded', cx: x(event.t), cy: mid, r: h / 3, fill: colour, stroke: '#fff', title });
    case 'rate': {
      const cx = x(event.t), r = h / 2.2;
      return svg('polygon', { class: 'mark rate', points: [[cx, mid - r], [cx + r, mid], [cx, mid + r], [cx - r, mid]].join(' '),
        fill: grey ? colour : pvColours.rate, stroke: '#fff', title });
    }
    case 'game_over':
      return svg('line', { class: 'mark game-over', x1: x(event.t), x2: x(event.t), y1: y + 1, y2: y + h - 1,
        stroke: grey ? colour : pvColours.over, 'stroke-width': 2, title });
    case 'promotion':
      return svg('rect', { class: 'mark promotion', x: x(event.t) - h / 4, y: mid - h / 4, width: h / 2, height: h / 2,
        fill: grey ? colour : pvColours.promotion, title });
    case 'toast':
      return svg('circle', { class: 'mark toast', cx: x(event.t), cy: mid, r: h / 5, fill: grey ? colour : pvColours.toast, title });
    default:
      return null;
  }
}

// One kind's timeline: a row per session with its marks, the published
// version's marks for the same seed in a thin grey strip beneath, and the
// time with a banner on screen as a band under the row.
function timelineOf(kind, sessions, publishedSessions, minutes) {
  const width = 1000, left = 64, right = 12, top = 20, rowH = 22, stripH = publishedSessions.length ? 12 : 0, gap = 8;
  const span = minutes * 60;
  const x = (t) => left + (width - left - right) * Math.min(Math.max(t, 0), span) / span;
  const height = top + sessions.length * (rowH + stripH + gap) + 4;
  const root = svg('svg', { class: 'pv-timeline', viewBox: '0 0 ' + width + ' ' + height, role: 'img',
    'aria-label': (pvKindNames[kind] || kind) + ': ' + sessions.length + (sessions.length === 1 ? ' session' : ' sessions') +
      ' of ' + minutes + ' minutes' });
  const step = minutes <= 2 ? 0.5 : minutes <= 10 ? 1 : 5;
  for (let m = 0; m <= minutes + 1e-9; m += step) {
    const last = m + step > minutes + 1e-9;
    root.appendChild(svg('line', { x1: x(m * 60), x2: x(m * 60), y1: top - 4, y2: height - 2, stroke: '#e2ddd2' }));
    root.appendChild(svg('text', { x: x(m * 60), y: top - 7, 'font-size': 11, 'text-anchor': last ? 'end' : 'middle',
      fill: '#777', text: m + ' min' }));
  }
  sessions.forEach((session, i) => {
    const y = top + i * (rowH + stripH + gap);
    const row = svg('g', { class: 'session', 'data-kind': kind, 'data-seed': session.seed });
    row.appendChild(svg('text', { x: 4, y: y + rowH / 2 + 4, 'font-size': 12, fill: '#333', text: 'seed ' + session.seed }));
    row.appendChild(svg('line', { x1: left, x2: width - right, y1: y + rowH / 2, y2: y + rowH / 2, stroke: '#cfc8b8' }));
    for (const banner of session.events.filter((e) => e.what === 'banner'))
      row.appendChild(svg('rect', { class: 'banner-band', x: x(banner.t), y: y + rowH - 3, width: x(span) - x(banner.t), height: 3,
        fill: pvColours[banner.network] || '#999', opacity: 0.45, title: 'banner of network ' + banner.network + ' from ' +
        pvSeconds(banner.t) + (banner.detail ? ' (' + banner.detail + ')' : '') }));
    for (const event of session.events) {
      const mark = markOf(event, x, y, rowH, false);
      if (mark) row.appendChild(mark);
    }
    if (session.ended !== 'finished')
      row.appendChild(svg('text', { x: width - right, y: y + rowH / 2 + 4, 'font-size': 11, 'text-anchor': 'end', fill: '#b00020',
        text: session.ended }));
    const theirs = publishedSessions.find((s) => s.seed === session.seed);
    if (theirs) {
      const strip = svg('g', { class: 'published' });
      const sy = y + rowH + 1;
      strip.appendChild(svg('text', { x: 4, y: sy + stripH - 2, 'font-size': 9, fill: '#999', text: 'published' }));
      for (const event of theirs.events) {
        if (event.what === 'banner' || event.what === 'toast' || event.what === 'promotion') continue;
        const mark = markOf(event, x, sy, stripH, true);
        if (mark) strip.appendChild(mark);
      }
      row.appendChild(strip);
    }
    root.appendChild(row);
  });
  return root;
}

function legend() {
  const item = (label, shape) => el('span', {}, [
    svg('svg', { width: 14, height: 14, viewBox: '0 0 14 14' }, [shape]), document.createTextNode(label)]);
  return el('div', { className: 'pv-legend' }, [
    item('interstitial of network A', svg('rect', { x: 1, y: 2, width: 12, height: 10, fill: pvColours.A })),
    item('of network I', svg('rect', { x: 1, y: 2, width: 12, height: 10, fill: pvColours.I })),
    item('of network U', svg('rect', { x: 1, y: 2, width: 12, height: 10, fill: pvColours.U })),
    item('rewarded video', svg('circle', { cx: 7, cy: 7, r: 5, fill: '#555' })),
    item('rate prompt', svg('polygon', { points: '7,1 13,7 7,13 1,7', fill: pvColours.rate })),
    item('game over', svg('line', { x1: 7, x2: 7, y1: 1, y2: 13, stroke: pvColours.over, 'stroke-width': 2 })),
    item('promotion panel', svg('rect', { x: 3, y: 3, width: 8, height: 8, fill: pvColours.promotion })),
    item('toast', svg('circle', { cx: 7, cy: 7, r: 3, fill: pvColours.toast })),
    item('banner on screen', svg('rect', { x: 0, y: 9, width: 14, height: 3, fill: pvColours.I, opacity: 0.45 })),
  ]);
}

// The screens at the first interstitial and the first banner: of the first
// session, by kind then seed, that had one, as the server took them.
function renderThumbnails(res, draft, token, lib) {
  const box = $('pv-thumbs');
  box.replaceChildren();
  for (const [what, label] of [['interstitial', 'the first interstitial'], ['banner', 'the first banner']]) {
    const session = draft.sessions.find((s) => s.events.some((e) => e.what === what));
    const event = session && session.events.find((e) => e.what === what);
    if (!res.thumbnails[what] || !event) {
      box.appendChild(el('figure', { className: 'thumb-' + what }, [el('figcaption', { text: 'No ' + what + ' showed in any session.' })]));
      continue;
    }
    const src = '/admin/api/preview?' + new URLSearchParams({ token, lib, thumbnail: what, run: String(res.run) });
    box.appendChild(el('figure', { className: 'thumb-' + what }, [
      el('img', { src, alt: 'the screen at ' + label }),
      el('figcaption', { text: 'At ' + label + ': ' + (pvKindNames[session.kind] || session.kind).replace(/s$/, '') +
        ', seed ' + session.seed + ', ' + pvSeconds(event.t) + ' in' + (event.network ? ', network ' + event.network : '') }),
    ]));
  }
}

$('run-preview').addEventListener('click', () => runPreview());
loadPreviewSettings();
