// Admin page of the configuration server. Every stored text reaches the page
// through textContent or an input's value, never as markup. Nothing goes
// wrong silently: every refusal and failure shows in the status area at the
// bottom, with what can be done next.
'use strict';

const state = {
  token: null,      // document being edited
  lib: null,
  version: 0,       // version the edits are based on
  rows: [],         // [{mkey, mvalues}] as edited
  saved: '[]',      // JSON of the rows as loaded, to tell unsaved edits
  savedRows: [],    // the rows as loaded
  hints: [],        // the server's advice on `rows`, row by row
  meanings: {},     // key -> one line on what it does, from the server's key table
  page: 0,          // the page of rows shown
  find: '',         // only rows whose key or value holds this text are shown (any case)
};

// Rows drawn at once: a document of tens of thousands of rows opens at once,
// a page at a time, and Find looks through all of them.
const PAGE_ROWS = 100;
// The served JSON shown below the table at most, in characters.
const PREVIEW_CHARS = 64 * 1024;

const $ = (id) => document.getElementById(id);

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'text') node.textContent = v;
    else if (k === 'on') for (const [ev, fn] of Object.entries(v)) node.addEventListener(ev, fn);
    else node[k] = v;
  }
  for (const child of children) node.appendChild(child);
  return node;
}

// Calls the API; a refusal throws an Error with the answer's status and body.
async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, options);
  } catch (e) {
    throw Object.assign(new Error('the server did not answer (is it running?)'), { status: 0, data: {} });
  }
  if (res.status === 401) { location.reload(); throw new Error('signed out'); }
  const data = await res.json().catch(() => ({}));
  if (!res.ok) throw Object.assign(new Error(data.error || ('HTTP ' + res.status)), { status: res.status, data });
  return data;
}

function query(extra = {}) {
  return new URLSearchParams({ token: state.token, lib: state.lib, ...extra }).toString();
}

// The status area: a message, and buttons for what to do next.
function setStatus(text, kind = 'info', actions = []) {
  $('status').textContent = text;
  $('status-area').className = kind;
  $('status-actions').replaceChildren(...actions.map((a) =>
    el('button', { id: a.id, text: a.label, on: { click: () => { clearStatusActions(); a.run(); } } })));
}
function clearStatusActions() { $('status-actions').replaceChildren(); }

// Asks in the page, not in a browser dialog; resolves true for yes.
let pendingQuestion = null;
function ask(text, yesLabel) {
  if (pendingQuestion) pendingQuestion(false);
  $('confirm-text').textContent = text;
  $('confirm-yes').textContent = yesLabel;
  $('confirm').hidden = false;
  $('confirm-yes').focus();
  return new Promise((resolve) => {
    pendingQuestion = (answer) => {
      pendingQuestion = null;
      $('confirm').hidden = true;
      resolve(answer);
    };
  });
}
$('confirm-yes').addEventListener('click', () => pendingQuestion && pendingQuestion(true));
$('confirm-no').addEventListener('click', () => pendingQuestion && pendingQuestion(false));

function dirty() { return JSON.stringify(state.rows) !== state.saved; }

// "rows[3].mkey must be ..." as an operator reads it: "row 4: the key must be ...".
function plainMessage(message) {
  return message.replace(/rows\[(\d+)\]\.(mkey|mvalues)/g,
    (_, i, field) => 'row ' + (Number(i) + 1) + ' ' + (field === 'mkey' ? 'key' : 'value'));
}

async function loadKeys() {
  const { keys } = await api('GET', '/admin/api/keys');
  const list = $('known-keys');
  for (const k of keys) {
    list.appendChild(el('option', { value: k.key, text: k.form + ': ' + k.meaning }));
    state.meanings[k.key] = k.form + ': ' + k.meaning + (k.default ? ' (default ' + k.default + ')' : '');
  }
}

async function loadDocuments() {
  const { documents } = await api('GET', '/admin/api/documents');
  const list = $('document-list');
  list.replaceChildren();
  if (documents.length === 0) list.appendChild(el('li', { className: 'muted', text: 'No documents yet.' }));
  for (const d of documents) {
    const current = d.token === state.token && d.lib === state.lib;
    list.appendChild(el('li', {}, [el('button', {
      className: 'doc' + (current ? ' current' : ''),
      title: d.token + ' / ' + d.lib,
      on: { click: () => openDocument(d.token, d.lib) },
    }, [
      el('span', { className: 'doc-token', text: d.token }),
      el('span', { className: 'doc-lib', text: d.lib }),
      el('span', { className: 'doc-meta', text: 'version ' + d.version + ' \u00b7 ' + d.rows + (d.rows === 1 ? ' row' : ' rows') }),
    ])]));
  }
}

async function openDocument(token, lib, { keepStatus = false } = {}) {
  if (dirty() && (token !== state.token || lib !== state.lib) &&
      !(await ask('Discard your unsaved changes to ' + state.token + ' / ' + state.lib + '?', 'Discard changes'))) return;
  try {
    const doc = await api('GET', '/admin/api/document?' + new URLSearchParams({ token, lib }));
    state.token = token;
    state.lib = lib;
    state.version = doc.version;
    state.rows = doc.rows.map((r) => ({ mkey: r.mkey, mvalues: r.mvalues }));
    state.savedRows = doc.rows.map((r) => ({ mkey: r.mkey, mvalues: r.mvalues }));
    state.saved = JSON.stringify(state.rows);
    state.hints = doc.hints;
    if (token !== state.shownToken || lib !== state.shownLib) {
      state.page = 0;
      state.find = '';
      $('find').value = '';
    }
    state.shownToken = token;
    state.shownLib = lib;
    for (const id of ['editor', 'preview-section', 'history-section', 'edit-bar']) $(id).hidden = false;
    $('editor-title').textContent = token + ' / ' + lib;
    $('editor-meta').textContent = 'version ' + doc.version + ', saved ' + doc.updated_at + ', ETag ' + doc.etag;
    if (!keepStatus) setStatus('');
    renderRows();
    showPreview(doc.body);  // the stored rows' advice and body came with them
    showPreviewFor(token, lib);
    await Promise.all([loadHistory(), loadDocuments()]);
  } catch (e) {
    setStatus('Cannot open ' + token + ' / ' + lib + ': ' + e.message, 'error',
      [{ id: 'retry', label: 'Try again', run: () => openDocument(token, lib) }]);
  }
}

function meaningOf(key) {
  if (key === '') return { text: '', unknown: false };
  const meaning = state.meanings[key];
  return meaning ? { text: meaning, unknown: false } : { text: 'not a key the game reads', unknown: true };
}

// The indexes of the rows Find lets through, in document order.
function foundRows() {
  const find = state.find.toLowerCase();
  const all = state.rows.map((_, i) => i);
  if (!find) return all;
  return all.filter((i) => state.rows[i].mkey.toLowerCase().includes(find) ||
    state.rows[i].mvalues.toLowerCase().includes(find));
}

// Draws the current page of the rows Find lets through; each row edits the
// document's row it shows, whatever page or filter it is shown on.
function renderRows() {
  const body = $('rows');
  body.replaceChildren();
  const found = foundRows();
  const pages = Math.max(1, Math.ceil(found.length / PAGE_ROWS));
  state.page = Math.min(Math.max(0, state.page), pages - 1);
  const shown = found.slice(state.page * PAGE_ROWS, (state.page + 1) * PAGE_ROWS);
  for (const i of shown) body.appendChild(rowElement(i));
  applyHints();
  const total = state.rows.length;
  const first = state.page * PAGE_ROWS + 1;
  const range = found.length === 0 ? 'no rows'
    : 'rows ' + first + (shown.length > 1 ? '\u2013' + (first + shown.length - 1) : '') + ' of ' + found.length;
  $('pager-text').textContent = state.find
    ? range + ' holding \u201c' + state.find + '\u201d (' + total + ' in all)' : range;
  $('pager').hidden = !state.find && pages === 1;
  $('prev-page').disabled = state.page === 0;
  $('next-page').disabled = state.page >= pages - 1;
}

function rowElement(i) {
  const row = state.rows[i];
  const meaning = el('div', { className: 'meaning' });
  const showMeaning = () => {
    const m = meaningOf(row.mkey);
    meaning.textContent = m.text;
    meaning.className = 'meaning' + (m.unknown ? ' unknown' : '');
  };
  showMeaning();
  const key = el('input', { className: 'key', value: row.mkey, ariaLabel: 'key of row ' + (i + 1),
    on: { input: (e) => { row.mkey = e.target.value; showMeaning(); edited(); } } });
  key.setAttribute('list', 'known-keys');
  const value = el('input', { className: 'value', value: row.mvalues, ariaLabel: 'value of row ' + (i + 1),
    on: { input: (e) => { row.mvalues = e.target.value; edited(); } } });
  const move = (delta) => () => {
    const j = i + delta;
    if (j < 0 || j >= state.rows.length) return;
    [state.rows[i], state.rows[j]] = [state.rows[j], state.rows[i]];
    if (!state.find) state.page = Math.floor(j / PAGE_ROWS);  // the moved row stays in view
    renderRows();
    edited(true);
  };
  const remove = () => { state.rows.splice(i, 1); renderRows(); edited(true); };
  const tr = el('tr', {}, [
    el('td', { className: 'num', text: String(i + 1) }),
    el('td', { className: 'key' }, [key, meaning]),
    el('td', { className: 'value' }, [value]),
    el('td', { className: 'hint' }),
    el('td', { className: 'actions' }, [
      el('button', { className: 'up', title: 'move up', ariaLabel: 'move row ' + (i + 1) + ' up', text: '\u2191', on: { click: move(-1) } }),
      el('button', { className: 'down', title: 'move down', ariaLabel: 'move row ' + (i + 1) + ' down', text: '\u2193', on: { click: move(1) } }),
      el('button', { className: 'delete', title: 'delete row', ariaLabel: 'delete row ' + (i + 1), text: '\u2715', on: { click: remove } }),
    ]),
  ]);
  tr.dataset.row = String(i);
  return tr;
}

// The latest advice, on the rows drawn.
function applyHints() {
  for (const tr of $('rows').children) {
    const hint = state.hints[Number(tr.dataset.row)];
    const cell = tr.querySelector('td.hint');
    if (!hint || !cell) continue;
    cell.textContent = hint.text;
    cell.className = 'hint' + (hint.level === 'warning' ? ' warning' : '') + (hint.stops ? ' stops' : '');
  }
}

// Shows row `i` (on its page, Find cleared when it hides it) and returns its element.
function showRow(i) {
  if (state.find && !foundRows().includes(i)) {
    state.find = '';
    $('find').value = '';
  }
  state.page = Math.floor(foundRows().indexOf(i) / PAGE_ROWS);
  renderRows();
  return $('rows').querySelector('tr[data-row="' + i + '"]');
}

function showPreview(body) {
  const text = JSON.stringify(JSON.parse(body), null, 2);
  $('preview').textContent = text.length <= PREVIEW_CHARS ? text
    : text.slice(0, PREVIEW_CHARS) + '\n\u2026 (the served JSON is ' + body.length + ' bytes; the start is shown)';
}

let checkTimer = null;
function edited(now = false) {
  for (const input of document.querySelectorAll('#rows input.invalid')) input.classList.remove('invalid');
  if (!$('status-area').classList.contains('error')) setStatus(dirty() ? 'unsaved changes' : '');
  clearTimeout(checkTimer);
  if (now) check(); else checkTimer = setTimeout(check, 150);
}

// Asks the server for advice on every row and the body it would serve.
async function check() {
  clearTimeout(checkTimer);
  const rows = state.rows;
  const snapshot = JSON.stringify(rows);
  try {
    const res = await api('POST', '/admin/api/check', { rows });
    if (rows !== state.rows || snapshot !== JSON.stringify(state.rows)) return;
    state.hints = res.hints;
    applyHints();
    showPreview(res.body);
  } catch (e) {
    if (e.status === 413) setStatus('These rows are larger than the server takes (1 MiB): shorten values or remove rows.', 'error');
    else setStatus('Cannot check the rows: ' + plainMessage(e.message), 'error');
  }
}

// Rows the game would stop reading at, from the latest advice.
function stoppingRows() {
  return state.hints.map((h, i) => ({ h, i })).filter(({ h }) => h.stops)
    .map(({ h, i }) => 'row ' + (i + 1) + ' (' + state.rows[i].mkey + '): ' + h.text);
}

async function save({ base = state.version } = {}) {
  clearStatusActions();
  await check();
  const stops = stoppingRows();
  if (stops.length > 0) {
    const go = await ask('The game will stop reading this document at\n' + stops.join('\n') +
      '\nThe rows after it will not take effect. Save anyway?', 'Save anyway');
    if (!go) { setStatus('Not saved. Your rows are still here.', 'info'); return; }
  }
  const note = $('note').value;
  try {
    setStatus('saving\u2026');
    const res = await api('PUT', '/admin/api/document?' + query(),
      { rows: state.rows, base_version: base, note: note || undefined });
    $('note').value = '';
    state.saved = JSON.stringify(state.rows);
    await openDocument(state.token, state.lib, { keepStatus: true });
    showStored(res.changed ? 'saved as version ' + res.version
      : 'no change: version ' + res.version + ' already holds these rows', res);
  } catch (e) {
    showRefusedSave(e);
  }
}

// A stored change: the game is served it at once; a static export kept beside
// the server may lag, and then the status says so.
function showStored(text, res) {
  if (res.exported === false) {
    setStatus(text + ', and the game is served it, but the static export failed: ' + res.export_error +
      '. The server keeps trying; until then the export (nginx, a CDN) serves the version before.', 'warning');
  } else {
    setStatus(text, 'ok');
  }
}

function showRefusedSave(e) {
  const reload = { id: 'reload-saved', label: 'Reload the saved version', run: () => reloadSaved() };
  const keep = { id: 'keep-mine', label: 'Keep my rows', run: () => setStatus('unsaved changes: your rows are kept', 'info') };
  if (e.status === 409) {
    const now = e.data.version;
    setStatus('Not saved: this document was changed elsewhere since you opened version ' + state.version +
      '; it is now at version ' + now + '. Reload to see that version (your edits are dropped), ' +
      'or keep your rows and save them as the version after ' + now + '.', 'error',
      [reload, { id: 'keep-mine', label: 'Keep my rows and save over version ' + now, run: () => save({ base: now }) }]);
  } else if (e.status === 413) {
    setStatus('Not saved: the document is larger than the server takes (1 MiB). Shorten values or remove rows, ' +
      'or reload the saved version.', 'error', [keep, reload]);
  } else if (e.status === 400) {
    const row = /rows\[(\d+)\]\.(mkey|mvalues)/.exec(e.message);
    if (row) {
      const input = showRow(Number(row[1]))?.querySelector(row[2] === 'mkey' ? 'input.key' : 'input.value');
      if (input) { input.classList.add('invalid'); input.focus(); }
    }
    setStatus('Not saved: ' + plainMessage(e.message) + '.', 'error', [keep, reload]);
  } else {
    setStatus('Not saved: ' + e.message + '. Your rows are still here.', 'error',
      [{ id: 'retry', label: 'Try again', run: () => save() }, reload]);
  }
}

function reloadSaved() {
  state.saved = JSON.stringify(state.rows);  // dropping the edits was asked for
  return openDocument(state.token, state.lib);
}

async function loadHistory() {
  const { versions } = await api('GET', '/admin/api/history?' + query());
  const body = $('history');
  body.replaceChildren();
  $('version-view').hidden = true;
  for (const v of versions) {
    const current = v.version === state.version;
    const actions = el('td', {}, [el('button', { className: 'view', text: current ? 'View' : 'Compare',
      on: { click: () => viewVersion(v.version) } })]);
    if (!current) actions.appendChild(el('button', { className: 'restore', text: 'Restore', on: { click: () => restore(v) } }));
    body.appendChild(el('tr', { className: 'version' }, [
      el('td', { text: String(v.version) + (current ? ' (served)' : '') }),
      el('td', { text: v.created_at }),
      el('td', { text: v.note }),
      el('td', { text: v.rows + (v.rows === 1 ? ' row' : ' rows') }),
      actions,
    ]));
  }
}

// The rows of two versions lined up: the longest run of rows both share stays
// as it is; the rest is what only one of them has.
function diffRows(current, other) {
  const a = current.map((r) => JSON.stringify([r.mkey, r.mvalues]));
  const b = other.map((r) => JSON.stringify([r.mkey, r.mvalues]));
  if (a.length * b.length > 4e6) return null;
  const lcs = Array.from({ length: a.length + 1 }, () => new Uint32Array(b.length + 1));
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--)
      lcs[i][j] = a[i] === b[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  const out = [];
  let i = 0, j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) { out.push({ op: 'same', row: current[i] }); i++; j++; }
    else if (j < b.length && (i === a.length || lcs[i][j + 1] >= lcs[i + 1][j])) out.push({ op: 'added', row: other[j++] });
    else out.push({ op: 'removed', row: current[i++] });
  }
  return out;
}

async function viewVersion(version) {
  try {
    const res = await api('GET', '/admin/api/version?' + query({ version: String(version) }));
    $('version-view').hidden = false;
    $('version-preview').textContent = JSON.stringify(JSON.parse(res.body), null, 2);
    const rows = $('diff-rows');
    rows.replaceChildren();
    if (version === state.version) {
      $('diff-title').textContent = 'Version ' + version + ' (served now)';
      $('diff-legend').textContent = '';
      for (const r of res.rows) rows.appendChild(diffLine('same', r));
      return;
    }
    $('diff-title').textContent = 'Version ' + version + ' compared with the current version ' + state.version;
    const diff = diffRows(state.savedRows, res.rows);
    if (!diff) {
      $('diff-legend').textContent = 'Too many rows to compare here; the served JSON of version ' + version + ' is below.';
      return;
    }
    const changes = diff.filter((d) => d.op !== 'same').length;
    $('diff-legend').textContent = changes === 0 ? 'The same rows as the current version.'
      : '+ only in version ' + version + ', \u2212 only in the current version ' + state.version + '; restoring version ' +
        version + ' makes the + rows current.';
    for (const d of diff) rows.appendChild(diffLine(d.op, d.row));
  } catch (e) {
    setStatus('Cannot show version ' + version + ': ' + e.message, 'error');
  }
}

function diffLine(op, row) {
  return el('tr', { className: op }, [
    el('td', { className: 'marker', text: op === 'added' ? '+' : op === 'removed' ? '\u2212' : '' }),
    el('td', { text: row.mkey }),
    el('td', { text: row.mvalues }),
  ]);
}

async function restore(v) {
  const go = await ask('Restore version ' + v.version + '? Its ' + v.rows + (v.rows === 1 ? ' row' : ' rows') +
    ' become version ' + (state.version + 1) + ', and the game gets them at once.' +
    (dirty() ? ' Your unsaved changes are dropped.' : ''), 'Restore version ' + v.version);
  if (!go) return;
  try {
    const res = await api('POST', '/admin/api/restore?' + query(), { version: v.version });
    state.saved = JSON.stringify(state.rows);
    await openDocument(state.token, state.lib, { keepStatus: true });
    showStored('version ' + v.version + ' restored as version ' + res.version, res);
  } catch (e) {
    setStatus('Not restored: ' + e.message, 'error', [{ id: 'reload-saved', label: 'Reload the saved version', run: () => reloadSaved() }]);
  }
}

function showCreateError(text) {
  $('create-error').textContent = text;
  $('create-error').hidden = !text;
}

async function create() {
  const token = $('new-token').value.trim();
  const lib = $('new-lib').value.trim();
  const name = /^[A-Za-z0-9_-]{1,512}$/;
  if (!name.test(token) || !name.test(lib))
    return showCreateError('user_content_key and lib must each be 1 to 512 letters, digits, - or _.');
  if (dirty() && !(await ask('Discard your unsaved changes to ' + state.token + ' / ' + state.lib + '?', 'Discard changes'))) return;
  try {
    await api('PUT', '/admin/api/document?' + new URLSearchParams({ token, lib }),
      { rows: [], base_version: 0, note: 'created in the admin page' });
  } catch (e) {
    return showCreateError(e.status === 409 ? 'A document ' + token + ' / ' + lib + ' exists already; pick it in the list.'
      : 'Not created: ' + e.message);
  }
  showCreateError('');
  $('new-token').value = '';
  $('new-lib').value = '';
  state.saved = JSON.stringify(state.rows);
  await openDocument(token, lib);
  setStatus('created ' + token + ' / ' + lib + ' as version 1', 'ok');
}

$('add-row').addEventListener('click', () => {
  state.rows.push({ mkey: '', mvalues: '' });
  showRow(state.rows.length - 1).querySelector('input.key').focus();
  edited(true);
});
let findTimer = null;
$('find').addEventListener('input', (e) => {
  clearTimeout(findTimer);
  findTimer = setTimeout(() => { state.find = e.target.value; state.page = 0; renderRows(); }, 150);
});
$('prev-page').addEventListener('click', () => { state.page--; renderRows(); });
$('next-page').addEventListener('click', () => { state.page++; renderRows(); });
$('save').addEventListener('click', () => save());
$('revert').addEventListener('click', () => reloadSaved());
$('create').addEventListener('click', create);
window.addEventListener('beforeunload', (e) => { if (dirty()) e.preventDefault(); });

loadKeys().then(loadDocuments).catch((e) => setStatus('Cannot load the documents: ' + e.message, 'error',
  [{ id: 'retry', label: 'Try again', run: () => location.reload() }]));
