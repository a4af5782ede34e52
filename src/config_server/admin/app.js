// Admin page of the configuration server. Every stored text reaches the page
// through textContent or an input's value, never as markup.
'use strict';

const state = {
  token: null,     // document being edited
  lib: null,
  version: 0,      // version the edits are based on
  rows: [],        // [{mkey, mvalues}] as edited
  saved: '[]',     // JSON of the rows as loaded, to tell unsaved edits
  meanings: {},    // key -> one line on what it does, from the server's key table
};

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

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const res = await fetch(path, options);
  if (res.status === 401) { location.reload(); throw new Error('signed out'); }
  const data = await res.json().catch(() => ({}));
  if (!res.ok) throw Object.assign(new Error(data.error || ('HTTP ' + res.status)), { status: res.status, data });
  return data;
}

function query(extra = {}) {
  const params = new URLSearchParams({ token: state.token, lib: state.lib, ...extra });
  return params.toString();
}

function setStatus(text, isError = false) {
  const status = $('status');
  status.textContent = text;
  status.className = isError ? 'error' : '';
}

function dirty() { return JSON.stringify(state.rows) !== state.saved; }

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
  if (documents.length === 0) list.appendChild(el('p', { className: 'muted', text: 'No documents yet.' }));
  for (const d of documents) {
    const current = d.token === state.token && d.lib === state.lib;
    list.appendChild(el('button', {
      className: 'doc' + (current ? ' current' : ''),
      title: d.token + ' / ' + d.lib,
      text: d.token + ' / ' + d.lib + '  (v' + d.version + ', ' + d.rows + ' rows)',
      on: { click: () => openDocument(d.token, d.lib) },
    }));
  }
}

async function openDocument(token, lib) {
  if (dirty() && !confirm('Discard unsaved changes?')) return;
  state.token = token;
  state.lib = lib;
  const doc = await api('GET', '/admin/api/document?' + query());
  state.version = doc.version;
  state.rows = doc.rows.map((r) => ({ mkey: r.mkey, mvalues: r.mvalues }));
  state.saved = JSON.stringify(state.rows);
  $('editor').hidden = false;
  $('preview-section').hidden = false;
  $('history-section').hidden = false;
  $('editor-title').textContent = token + ' / ' + lib;
  $('editor-meta').textContent = 'version ' + doc.version + ', saved ' + doc.updated_at + ', ETag ' + doc.etag;
  setStatus('');
  renderRows();
  await Promise.all([check(), loadHistory(), loadDocuments()]);
}

function renderRows() {
  const body = $('rows');
  body.replaceChildren();
  state.rows.forEach((row, i) => {
    const key = el('input', { className: 'key', value: row.mkey, on: { input: (e) => { row.mkey = e.target.value; scheduleCheck(); } } });
    key.setAttribute('list', 'known-keys');
    const value = el('input', { className: 'value', value: row.mvalues, on: { input: (e) => { row.mvalues = e.target.value; scheduleCheck(); } } });
    const move = (delta) => () => {
      const j = i + delta;
      if (j < 0 || j >= state.rows.length) return;
      [state.rows[i], state.rows[j]] = [state.rows[j], state.rows[i]];
      renderRows();
      check();
    };
    const remove = () => { state.rows.splice(i, 1); renderRows(); check(); };
    body.appendChild(el('tr', {}, [
      el('td', { text: String(i + 1) }),
      el('td', {}, [key]),
      el('td', {}, [value]),
      el('td', { className: 'hint' }),
      el('td', { className: 'actions' }, [
        el('button', { className: 'up', title: 'move up', text: '\u2191', on: { click: move(-1) } }),
        el('button', { className: 'down', title: 'move down', text: '\u2193', on: { click: move(1) } }),
        el('button', { className: 'delete', title: 'delete row', text: '\u2715', on: { click: remove } }),
      ]),
    ]));
  });
}

let checkTimer = null;
function scheduleCheck() {
  clearTimeout(checkTimer);
  checkTimer = setTimeout(check, 150);
}

// Asks the server for advice on every row and the body it would serve.
async function check() {
  clearTimeout(checkTimer);
  const rows = state.rows;
  try {
    const res = await api('POST', '/admin/api/check', { rows });
    if (rows !== state.rows) return;
    const cells = $('rows').querySelectorAll('td.hint');
    res.hints.forEach((hint, i) => {
      if (!cells[i]) return;
      cells[i].textContent = hint.text;
      cells[i].className = 'hint' + (hint.level === 'warning' ? ' warning' : '');
      cells[i].title = state.meanings[rows[i].mkey] || '';
    });
    $('preview').textContent = JSON.stringify(JSON.parse(res.body), null, 2);
    if (!$('status').classList.contains('error') || dirty()) setStatus(dirty() ? 'unsaved changes' : '');
  } catch (e) {
    setStatus(e.message, true);
  }
}

async function save() {
  try {
    const res = await api('PUT', '/admin/api/document?' + query(),
      { rows: state.rows, base_version: state.version, note: $('note').value || undefined });
    $('note').value = '';
    state.saved = JSON.stringify(state.rows);
    await openDocument(state.token, state.lib);
    setStatus(res.changed ? 'saved as version ' + res.version : 'no change');
  } catch (e) {
    setStatus(e.status === 409 ? 'changed elsewhere since you opened it (' + e.message + '); discard your changes to see it' : e.message, true);
  }
}

async function loadHistory() {
  const { versions } = await api('GET', '/admin/api/history?' + query());
  const body = $('history');
  body.replaceChildren();
  $('version-preview').hidden = true;
  for (const v of versions) {
    const current = v.version === state.version;
    const actions = el('td', {}, [el('button', { className: 'view', text: 'View', on: { click: () => viewVersion(v.version) } })]);
    if (!current) actions.appendChild(el('button', { className: 'restore', text: 'Restore', on: { click: () => restore(v.version) } }));
    body.appendChild(el('tr', { className: 'version' }, [
      el('td', { text: String(v.version) + (current ? ' (served)' : '') }),
      el('td', { text: v.created_at }),
      el('td', { text: v.note }),
      el('td', { text: String(v.rows) }),
      actions,
    ]));
  }
}

async function viewVersion(version) {
  const res = await api('GET', '/admin/api/version?' + query({ version: String(version) }));
  const pre = $('version-preview');
  pre.hidden = false;
  pre.textContent = 'Version ' + version + ':\n' + JSON.stringify(JSON.parse(res.body), null, 2);
}

async function restore(version) {
  if (dirty() && !confirm('Discard unsaved changes and restore version ' + version + '?')) return;
  try {
    const res = await api('POST', '/admin/api/restore?' + query(), { version });
    state.saved = JSON.stringify(state.rows);
    await openDocument(state.token, state.lib);
    setStatus('version ' + version + ' restored as version ' + res.version);
  } catch (e) {
    setStatus(e.message, true);
  }
}

async function create() {
  const token = $('new-token').value.trim();
  const lib = $('new-lib').value.trim();
  try {
    state.token = token;
    state.lib = lib;
    await api('PUT', '/admin/api/document?' + query(), { rows: [], base_version: 0, note: 'created in the admin page' });
    $('new-token').value = '';
    $('new-lib').value = '';
    state.saved = JSON.stringify(state.rows = []);
    await openDocument(token, lib);
  } catch (e) {
    alert(e.message);
  }
}

$('add-row').addEventListener('click', () => {
  state.rows.push({ mkey: '', mvalues: '' });
  renderRows();
  const keys = $('rows').querySelectorAll('input.key');
  keys[keys.length - 1].focus();
  check();
});
$('save').addEventListener('click', save);
$('revert').addEventListener('click', () => { state.saved = JSON.stringify(state.rows); openDocument(state.token, state.lib); });
$('create').addEventListener('click', create);
window.addEventListener('beforeunload', (e) => { if (dirty()) e.preventDefault(); });

loadKeys().then(loadDocuments).catch((e) => setStatus(e.message, true));
