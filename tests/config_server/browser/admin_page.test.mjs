// Drives the admin page in headless Chromium against a live server: sign in,
// edit rows, and check that the game's next GET serves the edit; every
// refused save shows in the status area with a way on; the page asks before
// saving rows the game would stop reading at and before a restore; History
// compares a version with the current one; Preview shows what players will
// see with the rows being edited; the page works at 400 px wide.
//
//   node admin_page.test.mjs SERVER_BINARY SAMPLE_CONFIG_DIR [SCREENSHOT_DIR [GAME_BINARY]]
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [serverBinary, sampleDir, screenshotDir, gameBinary] = process.argv.slice(2);
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
const work = mkdtempSync(join(tmpdir(), 'pellavine-admin-'));
const shots = screenshotDir || join(work, 'screenshots');
mkdirSync(shots, { recursive: true });
const db = join(work, 'settings.sqlite');
const adminToken = 'browser-test-token-' + Math.random().toString(36).slice(2);
const tokenFile = join(work, 'admin-token');
writeFileSync(tokenFile, adminToken + '\n');
const longToken = 'Pv' + 'abcdefghijklmnopqrstuvwxyz0123456789-_ABCDEFGHIJKLMNOPQRSTUVWXYZ'.repeat(5).slice(0, 318);

for (const [token, file] of [['demo-game', 'game.json'], [longToken, 'common.json']]) {
  const imported = spawnSync(serverBinary, ['import', '--db', db, '--token', token, '--lib', 'Demo', join(sampleDir, file)]);
  assert.equal(imported.status, 0, String(imported.stderr));
}
// A document of 34,000 rows, a little under the 1 MiB limit.
const largeRows = [];
for (let i = 0; i < 34000; i++) largeRows.push({ mkey: 'r' + i.toString(36), mvalues: String(i % 10) });
writeFileSync(join(work, 'large.json'), JSON.stringify({ data: largeRows }));
const importedLarge = spawnSync(serverBinary, ['import', '--db', db, '--token', 'large', '--lib', 'Demo',
  join(work, 'large.json')], { stdio: ['ignore', 'pipe', 'ignore'] });  // a warning for each unknown key
assert.equal(importedLarge.status, 0);

// Starts the server on a free port and resolves with its base address.
const exportDir = join(work, 'export');
function startServer({ game = gameBinary, exportTo = exportDir } = {}) {
  const child = spawn(serverBinary, ['serve', '--db', db, '--listen', '127.0.0.1:0', '--admin-token-file', tokenFile,
    ...(exportTo ? ['--export-dir', exportTo] : []), ...(game ? ['--game', game] : [])]);
  return new Promise((resolve, reject) => {
    let log = '';
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const match = /serving (http:\/\/127\.0\.0\.1:\d+)\/macros\/echo/.exec(log);
      if (match) resolve({ child, base: match[1] });
    });
    child.on('exit', (code) => reject(new Error('server exited ' + code + ': ' + log)));
  });
}

async function served(base) {
  const res = await fetch(base + '/macros/echo?user_content_key=demo-game&lib=Demo');
  assert.equal(res.status, 200);
  return (await res.json()).data;
}

// A save made elsewhere (another operator, a script) while the page is open.
async function saveElsewhere(base, rows) {
  const res = await fetch(base + '/admin/api/document?token=demo-game&lib=Demo', {
    method: 'PUT',
    headers: { Authorization: 'Bearer ' + adminToken, 'Content-Type': 'application/json' },
    body: JSON.stringify({ rows, note: 'script' }),
  });
  assert.equal(res.status, 200);
  return (await res.json()).version;
}

const valueOf = (rows, key) => rows.find((r) => r.mkey === key)?.mvalues;
const statusText = (page) => page.locator('#status').textContent();
const waitStatus = (page, text, timeout) => page.waitForFunction(
  (t) => document.querySelector('#status').textContent.includes(t), text, timeout ? { timeout } : {});

const { child, base } = await startServer();
let browser;
let passed = 0;
const step = async (name, body) => { await body(); passed++; console.log('  ok: ' + name); };
try {
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(10000);
  const pageErrors = [];
  const dialogs = [];
  page.on('pageerror', (e) => pageErrors.push(e));
  page.on('dialog', (d) => { dialogs.push(d.type() + ': ' + d.message()); d.dismiss(); });
  const rowOf = async (key) => {
    const index = await page.evaluate((k) =>
      [...document.querySelectorAll('#rows input.key')].findIndex((input) => input.value === k), key);
    assert.ok(index >= 0, key + ' is in the table');
    return page.locator('#rows tr').nth(index);
  };
  const openGame = async () => {
    await page.locator('button.doc', { hasText: 'demo-game' }).click();
    await page.waitForSelector('#rows tr');
    await page.waitForFunction(() => document.querySelector('#rows td.hint').textContent !== '');
  };

  await step('sign in', async () => {
    const first = await page.goto(base + '/admin');
    assert.equal(first.status(), 401);
    await page.fill('#token', 'wrong-token');
    await page.click('#login');
    await page.waitForSelector('#login-error');
    await page.fill('#token', adminToken);
    await page.click('#login');
    await page.waitForSelector('button.doc');
  });

  await step('the document list shows names, versions and row counts, even for a long token', async () => {
    const entries = await page.evaluate(() => [...document.querySelectorAll('button.doc')].map((b) => {
      const meta = b.querySelector('.doc-meta').getBoundingClientRect();
      const box = b.getBoundingClientRect();
      return { token: b.querySelector('.doc-token').textContent, lib: b.querySelector('.doc-lib').textContent,
        meta: b.querySelector('.doc-meta').textContent, inside: meta.right <= box.right + 0.5 && meta.height > 0,
        height: box.height };
    }));
    const long = entries.find((e) => e.token === longToken);
    const game = entries.find((e) => e.token === 'demo-game');
    assert.ok(long && game);
    assert.match(game.meta, /^version 1 · \d+ rows$/);
    assert.match(long.meta, /^version 1 · \d+ rows$/);
    assert.equal(long.lib, 'Demo');
    assert.ok(long.inside && game.inside, 'version and rows are not cut off');
    assert.ok(long.height < 120, 'a long token takes at most two lines: ' + long.height);
  });

  await openGame();
  await page.screenshot({ path: join(shots, 'admin-overview.png') });
  const before = await served(base);

  await step('key meanings show beside each key', async () => {
    const meaning = (await rowOf('Ratenum')).locator('.meaning');
    assert.match(await meaning.textContent(), /whole number: interstitial request count/);
    assert.ok(await meaning.isVisible());
    const last = page.locator('#rows tr').last();
    await page.click('#add-row');
    await last.locator('input.key').fill('colour');
    assert.equal(await page.locator('#rows tr').last().locator('.meaning').textContent(), 'not a key the game reads');
    await page.locator('#rows tr').last().locator('button.delete').click();
  });

  await step('an edit is saved and served', async () => {
    assert.equal(valueOf(before, 'Ratenum'), '3');
    const ratenum = await rowOf('Ratenum');
    await ratenum.locator('input.value').fill('5');
    await page.waitForFunction(() => document.querySelector('#preview').textContent.includes('"mvalues": "5"'));
    await page.click('#save');
    await waitStatus(page, 'saved as version 2');
    const after = await served(base);
    assert.equal(valueOf(after, 'Ratenum'), '5');
    assert.deepEqual(after.map((r) => r.mkey), before.map((r) => r.mkey), 'row order kept');
  });

  await step('the page asks before saving a row the game would stop reading at', async () => {
    const ratenum = await rowOf('Ratenum');
    await ratenum.locator('input.value').fill('five');
    await ratenum.locator('td.hint.stops').waitFor();
    await page.click('#save');
    await page.locator('#confirm').waitFor();
    assert.match(await page.locator('#confirm-text').textContent(), /stop reading this document at\nrow \d+ \(Ratenum\)/);
    await page.click('#confirm-no');
    await waitStatus(page, 'Not saved');
    assert.equal(valueOf(await served(base), 'Ratenum'), '5', 'nothing saved');
    await page.click('#save');
    await page.locator('#confirm').waitFor();
    await page.click('#confirm-yes');
    await waitStatus(page, 'saved as version 3');
    assert.equal(valueOf(await served(base), 'Ratenum'), 'five');
    await (await rowOf('Ratenum')).locator('input.value').fill('5');
    await page.click('#save');
    await waitStatus(page, 'saved as version 4');
  });

  await step('a conflicting save shows, and "keep my rows" saves them over the other version', async () => {
    await (await rowOf('AddDelay_lc')).locator('input.value').fill('2.5');
    const theirs = before.map((r) => (r.mkey === 'NeedRate' ? { ...r, mvalues: 'no' } : r));
    assert.equal(await saveElsewhere(base, theirs), 5);
    await page.click('#save');
    await waitStatus(page, 'changed elsewhere');
    assert.equal(await page.locator('#status-area').getAttribute('class'), 'error');
    assert.match(await statusText(page), /now at version 5/);
    assert.ok(await page.locator('#reload-saved').isVisible());
    assert.ok(await page.locator('#keep-mine').isVisible());
    await page.screenshot({ path: join(shots, 'admin-conflict.png') });
    await page.locator('#status-area').screenshot({ path: join(shots, 'admin-conflict-status.png') });
    await page.click('#keep-mine');
    await waitStatus(page, 'saved as version 6');
    const mine = await served(base);
    assert.equal(valueOf(mine, 'AddDelay_lc'), '2.5');
    assert.equal(valueOf(mine, 'NeedRate'), valueOf(before, 'NeedRate'), 'my rows, whole');
  });

  await step('a conflicting save can be dropped for the newer version', async () => {
    await (await rowOf('AddDelay_lc')).locator('input.value').fill('9');
    await saveElsewhere(base, before);
    await page.click('#save');
    await waitStatus(page, 'changed elsewhere');
    await page.click('#reload-saved');
    await page.waitForFunction(() => document.querySelector('#editor-meta').textContent.startsWith('version 7'));
    assert.equal(await (await rowOf('AddDelay_lc')).locator('input.value').inputValue(), valueOf(before, 'AddDelay_lc'));
    assert.deepEqual(await served(base), before);
  });

  await step('a save too large for the server shows, and the rows stay', async () => {
    const title = await rowOf('showexternalad');
    await title.locator('input.value').evaluate((input) => {
      input.value = 'x'.repeat(1100 * 1024);
      input.dispatchEvent(new Event('input'));
    });
    await page.click('#save');
    await waitStatus(page, 'Not saved: the document is larger than the server takes');
    await page.click('#keep-mine');
    assert.equal((await title.locator('input.value').inputValue()).length, 1100 * 1024);
    assert.match(await statusText(page), /your rows are kept/);
    await page.click('#revert');
    await page.waitForFunction(() => !document.querySelector('#status-area').classList.contains('error'));
    assert.deepEqual(await served(base), before);
  });

  await step('an invalid save shows which row is wrong', async () => {
    await page.click('#add-row');
    await page.locator('#rows tr').last().locator('input.value').fill('orphan value');
    await page.click('#save');
    await waitStatus(page, 'key must be a non-empty string');
    assert.match(await statusText(page), /^Not saved: row \d+ key must be a non-empty string/);
    assert.equal(await page.locator('#rows input.key.invalid').count(), 1);
    assert.ok(await page.locator('#keep-mine').isVisible());
    assert.ok(await page.locator('#reload-saved').isVisible());
    await page.click('#reload-saved');
    await page.waitForFunction((n) => document.querySelectorAll('#rows tr').length === n, before.length);
  });

  await step('stored markup stays text', async () => {
    await page.click('#add-row');
    const last = page.locator('#rows tr').last();
    await last.locator('input.key').fill('<img src=x onerror="window.pwned=1">');
    await last.locator('input.value').fill('</script><script>window.pwned=2</script>');
    await last.locator('button.up').click();  // reorder: now second to last
    await page.click('#save');
    await waitStatus(page, 'saved as version 8');
    await page.reload();
    await openGame();
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(await page.locator('img').count(), 0);
    const rows = await served(base);
    assert.equal(rows.length, before.length + 1);
    assert.equal(rows[rows.length - 2].mkey, '<img src=x onerror="window.pwned=1">');
    assert.equal(rows[rows.length - 2].mvalues, '</script><script>window.pwned=2</script>');
  });

  await step('History compares a version with the current one', async () => {
    await page.locator('#history tr', { hasText: /^3/ }).locator('button.view').click();
    await page.locator('#version-view').waitFor();
    assert.equal(await page.locator('#diff-title').textContent(), 'Version 3 compared with the current version 8');
    const lines = await page.evaluate(() => [...document.querySelectorAll('#diff-rows tr')].map((tr) =>
      [tr.className, ...[...tr.children].map((td) => td.textContent)]));
    assert.ok(lines.some((l) => l[0] === 'added' && l[2] === 'Ratenum' && l[3] === 'five'), 'version 3 had "five"');
    assert.ok(lines.some((l) => l[0] === 'removed' && l[2] === 'Ratenum' && l[3] === valueOf(before, 'Ratenum')));
    assert.ok(lines.some((l) => l[0] === 'removed' && l[2].startsWith('<img')), 'the markup row is only in version 8');
    assert.ok(lines.filter((l) => l[0] === 'same').length >= before.length - 2);
    assert.match(await page.locator('#diff-legend').textContent(), /\+ only in version 3/);
  });

  await step('Restore asks first, and Cancel restores nothing', async () => {
    const restoreFirst = page.locator('#history tr', { hasText: 'import game.json' }).locator('button.restore');
    await restoreFirst.click();
    await page.locator('#confirm').waitFor();
    assert.match(await page.locator('#confirm-text').textContent(), /^Restore version 1\? Its \d+ rows become version 9/);
    await page.click('#confirm-no');
    assert.equal((await served(base)).length, before.length + 1, 'nothing restored');
    await restoreFirst.click();
    await page.click('#confirm-yes');
    await waitStatus(page, 'version 1 restored as version 9');
    assert.deepEqual(await served(base), before);
  });

  await step('creating a document reports mistakes in the page', async () => {
    await page.click('#create');
    await page.locator('#create-error').waitFor();
    assert.match(await page.locator('#create-error').textContent(), /must each be 1 to 512/);
    await page.fill('#new-token', 'demo-game');
    await page.fill('#new-lib', 'Demo');
    await page.click('#create');
    await page.waitForFunction(() => document.querySelector('#create-error').textContent.includes('exists already'));
    await page.fill('#new-token', 'fresh-doc');
    await page.click('#create');
    await waitStatus(page, 'created fresh-doc / Demo');
    assert.ok(await page.locator('#create-error').isHidden());
  });

  await step('a save whose export fails says so, and the export follows once it can', async () => {
    await openGame();
    // A file where the document's export folder must be: the export fails as
    // on a full disk; the save stands and is served.
    const folder = join(exportDir, 'macros', 'echo', 'Demo', 'demo-game');
    rmSync(folder, { recursive: true, force: true });
    writeFileSync(folder, 'in the way');
    await (await rowOf('Ratenum')).locator('input.value').fill('6');
    await page.click('#save');
    await waitStatus(page, 'the static export failed');
    assert.equal(await page.locator('#status-area').getAttribute('class'), 'warning');
    assert.match(await statusText(page), /^saved as version \d+, and the game is served it, but the static export failed: .+\. The server keeps trying/);
    assert.equal(valueOf(await served(base), 'Ratenum'), '6');
    await page.screenshot({ path: join(shots, 'admin-export-failed.png') });
    await page.locator('#actions').screenshot({ path: join(shots, 'admin-export-failed-status.png') });
    rmSync(folder);
    const health = async () => (await (await fetch(base + '/admin/api/health',
      { headers: { Authorization: 'Bearer ' + adminToken } })).json()).documents.find((d) => d.token === 'demo-game');
    for (let i = 0; i < 200 && (await health()).exported_version !== (await health()).stored_version; i++)
      await new Promise((resolve) => setTimeout(resolve, 50));
    const state = await health();
    assert.equal(state.exported_version, state.stored_version, 'the server exported it by itself');
    await (await rowOf('Ratenum')).locator('input.value').fill('5');
    await page.click('#save');
    await waitStatus(page, 'saved as version');
    assert.equal(await page.locator('#status-area').getAttribute('class'), 'ok');
  });

  await step('a document of 34,000 rows opens a page at a time, and Find looks through all of them', async () => {
    await page.locator('button.doc', { hasText: 'large' }).click();
    await page.waitForFunction(() => document.querySelector('#editor-title').textContent === 'large / Demo' &&
      document.querySelectorAll('#rows tr').length > 0 && document.querySelector('#rows td.hint').textContent !== '');
    const numbers = async () => page.evaluate(() => [...document.querySelectorAll('#rows td.num')].map((td) => td.textContent));
    let shown = await numbers();
    assert.equal(shown.length, 100);
    assert.equal(shown[0], '1');
    assert.equal(await page.locator('#pager-text').textContent(), 'rows 1\u2013100 of 34000');
    assert.match(await page.locator('#preview').textContent(), /the served JSON is \d+ bytes; the start is shown\)$/);
    await page.screenshot({ path: join(shots, 'admin-large-document.png') });
    await page.click('#next-page');
    shown = await numbers();
    assert.deepEqual([shown[0], shown[99]], ['101', '200']);
    // Find goes through every row, on any page.
    const last = 'r' + (33999).toString(36);
    await page.fill('#find', last);
    await page.waitForFunction(() => document.querySelectorAll('#rows tr').length === 1);
    assert.deepEqual(await numbers(), ['34000']);
    assert.match(await page.locator('#pager-text').textContent(), /^rows 1 of 1 holding \u201c.+\u201d \(34000 in all\)$/);
    await page.fill('#find', 'r1z');
    await page.waitForFunction(() => document.querySelector('#pager-text').textContent.includes('holding \u201cr1z\u201d'));
    assert.ok((await numbers()).every((n) => largeRows[Number(n) - 1].mkey.includes('r1z')));
    await page.fill('#find', last);
    await page.waitForFunction(() => document.querySelectorAll('#rows tr').length === 1);
    await page.screenshot({ path: join(shots, 'admin-large-document-find.png') });
    // An edit of a found row is an edit of that row of the document.
    await page.locator('#rows input.value').fill('found');
    await page.click('#save');
    // The whole 34,000-row document is checked and stored: slow on a loaded machine under sanitizers.
    await waitStatus(page, 'saved as version 2', 60000);
    const res = await fetch(base + '/macros/echo?user_content_key=large&lib=Demo');
    const data = (await res.json()).data;
    assert.equal(data.length, 34000);
    assert.deepEqual(data[33999], { mkey: last, mvalues: 'found' });
    assert.deepEqual(data[33998], largeRows[33998]);
  });

  // The draft's sessions are short here: the debug game plays them.
  const preview = async () => {
    await page.selectOption('#pv-common', '');  // the sample common document names an outside picture
    await page.fill('#pv-minutes', '0.5');
    await page.fill('#pv-sessions', '1');
    await page.click('#run-preview');
    await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('Preview ready'),
      null, { timeout: 60000 });
  };

  await step('Preview shows what players will see, beside the published version', async () => {
    if (!gameBinary) return console.log('  (no game binary given: Preview is not tried)');
    await openGame();
    await (await rowOf('AddtoAddDelay')).locator('input.value').fill('3');
    await preview();
    const shown = await page.evaluate(() => ({
      timelines: [...document.querySelectorAll('#pv-timelines svg.pv-timeline')].map((svg) => ({
        label: svg.getAttribute('aria-label'),
        sessions: svg.querySelectorAll('g.session').length,
        published: svg.querySelectorAll('g.published').length,
        gameOvers: svg.querySelectorAll('g.session > .mark.game-over').length,
        interstitials: svg.querySelectorAll('g.session > .mark.interstitial').length,
      })),
      warnings: [...document.querySelectorAll('#pv-warnings li.warning .text')].map((span) => span.textContent),
      header: document.querySelector('#pv-summary th').textContent,
      figures: document.querySelectorAll('#pv-summary tbody tr').length,
    }));
    assert.deepEqual(shown.timelines.map((t) => t.label),
      ['new players: 1 session of 0.5 minutes', 'casual players: 1 session of 0.5 minutes', 'good players: 1 session of 0.5 minutes']);
    for (const t of shown.timelines) assert.equal(t.published, 1, 'the published version beneath each session');
    assert.ok(shown.timelines[0].gameOvers > 0 && shown.timelines[0].interstitials > 0, JSON.stringify(shown.timelines));
    assert.match(shown.header, /^published version \d+ → these rows$/);
    assert.equal(shown.figures, 8);
    assert.ok(shown.warnings.some((w) => /^a new player (sees|gets) /.test(w)), shown.warnings.join('\n'));
    await page.waitForFunction(() => [...document.querySelectorAll('#pv-thumbs img')].every((img) => img.complete && img.naturalWidth > 0));
    await page.locator('#player-preview').screenshot({ path: join(shots, 'admin-preview.png') });

    // With every network off: no interstitial in any session, and the warning says why.
    await (await rowOf('ProirtyOrder')).locator('input.value').fill('');
    await preview();
    assert.equal(await page.locator('#pv-timelines g.session > .mark.interstitial').count(), 0);
    assert.ok(await page.locator('#pv-timelines g.published .mark.interstitial').count() > 0, 'the published version has them');
    assert.equal(await page.locator('#pv-warnings li.warning').first().textContent(),
      'no interstitial can show: every network in ProirtyOrder is off ("" names none of A, I, U)new with these rows');
    assert.equal(await page.locator('.thumb-interstitial figcaption').textContent(), 'No interstitial showed in any session.');
    await page.screenshot({ path: join(shots, 'admin-preview-networks-off.png') });
    await page.click('#revert');
  });

  await step('without the game, Preview says how to give the server one', async () => {
    const bare = await startServer({ game: null, exportTo: null });
    try {
      const other = await browser.newPage();
      await other.goto(bare.base + '/admin');
      await other.fill('#token', adminToken);
      await other.click('#login');
      await other.locator('button.doc', { hasText: 'demo-game' }).click();
      await other.waitForSelector('#rows tr');
      assert.match(await other.locator('#run-preview').getAttribute('title'), /--game PATH/);
      await other.click('#run-preview');
      await other.waitForFunction(() => document.querySelector('#status').textContent.includes('--game PATH'));
      assert.match(await other.locator('#pv-status').textContent(), /^Previews need the game: start the server with --game PATH/);
      await other.close();
    } finally {
      bare.child.kill('SIGTERM');
    }
  });

  await step('the page works 400 px wide', async () => {
    await page.setViewportSize({ width: 400, height: 800 });
    await openGame();
    const layout = await page.evaluate(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      return { scroll: document.documentElement.scrollWidth, save: box('#save').right,
        value: box('#rows input.value').width, key: box('#rows input.key').width, hint: box('#rows td.hint').width };
    });
    assert.ok(layout.scroll <= 400, 'no sideways scrolling: ' + layout.scroll);
    assert.ok(layout.save <= 400, 'Save is in view');
    assert.ok(layout.value > 250 && layout.key > 150 && layout.hint > 250, JSON.stringify(layout));
    if (gameBinary) await page.locator('#player-preview').screenshot({ path: join(shots, 'admin-preview-400px.png') });
    await (await rowOf('AddDelay_lc')).locator('input.value').fill('4');
    await saveElsewhere(base, before.map((r) => (r.mkey === 'NeedRate' ? { ...r, mvalues: 'no' } : r)));
    await page.click('#save');
    await waitStatus(page, 'changed elsewhere');
    await page.screenshot({ path: join(shots, 'admin-conflict-400px.png') });
    assert.ok(await page.evaluate(() => document.querySelector('#keep-mine').getBoundingClientRect().right <= 400));
    await page.click('#reload-saved');
  });

  assert.deepEqual(pageErrors, []);
  assert.deepEqual(dialogs, [], 'no alert() or confirm()');
  console.log('admin page: ' + passed + ' passed, 0 failed; screenshots in ' + shots);
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  rmSync(work, { recursive: true, force: true });
}
