// Drives the admin page in headless Chromium against a live server: sign in,
// edit rows, and check that the game's next GET serves the edit.
//
//   node admin_page.test.mjs SERVER_BINARY SAMPLE_CONFIG_DIR
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [serverBinary, sampleDir] = process.argv.slice(2);
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
const work = mkdtempSync(join(tmpdir(), 'pellavine-admin-'));
const db = join(work, 'settings.sqlite');
const adminToken = 'browser-test-token-' + Math.random().toString(36).slice(2);
const tokenFile = join(work, 'admin-token');
writeFileSync(tokenFile, adminToken + '\n');

const imported = spawnSync(serverBinary, ['import', '--db', db, '--token', 'demo-game', '--lib', 'Demo', join(sampleDir, 'game.json')]);
assert.equal(imported.status, 0, String(imported.stderr));

// Starts the server on a free port and resolves with its base address.
function startServer() {
  const child = spawn(serverBinary, ['serve', '--db', db, '--listen', '127.0.0.1:0', '--admin-token-file', tokenFile]);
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

const valueOf = (rows, key) => rows.find((r) => r.mkey === key)?.mvalues;

const { child, base } = await startServer();
let browser;
try {
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  page.setDefaultTimeout(10000);
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e));

  // Without a session the page is the login form, answered 401.
  const first = await page.goto(base + '/admin');
  assert.equal(first.status(), 401);
  await page.fill('#token', 'wrong-token');
  await page.click('#login');
  await page.waitForSelector('#login-error');

  await page.fill('#token', adminToken);
  await page.click('#login');
  await page.getByRole('button', { name: /demo-game \/ Demo/ }).click();
  await page.waitForSelector('#rows tr');

  // Change Ratenum from 3 to 5; the hint and the preview follow.
  const before = await served(base);
  assert.equal(valueOf(before, 'Ratenum'), '3');
  const ratenumIndex = await page.evaluate(() =>
    [...document.querySelectorAll('#rows input.key')].findIndex((input) => input.value === 'Ratenum'));
  assert.ok(ratenumIndex >= 0);
  const ratenumRow = page.locator('#rows tr').nth(ratenumIndex);
  await ratenumRow.locator('input.value').fill('5');
  await page.waitForFunction(() => document.querySelector('#preview').textContent.includes('"mvalues": "5"'));
  await ratenumRow.locator('input.value').fill('five');
  await assert.doesNotReject(ratenumRow.locator('td.hint.warning').waitFor());
  await ratenumRow.locator('input.value').fill('5');
  await page.click('#save');
  await page.waitForFunction(() => document.querySelector('#status').textContent.includes('saved as version 2'));

  const after = await served(base);
  assert.equal(valueOf(after, 'Ratenum'), '5');
  assert.deepEqual(after.map((r) => r.mkey), before.map((r) => r.mkey), 'row order kept');

  // A row whose key and value are markup is stored and shown as text only.
  await page.click('#add-row');
  const last = page.locator('#rows tr').last();
  await last.locator('input.key').fill('<img src=x onerror="window.pwned=1">');
  await last.locator('input.value').fill('</script><script>window.pwned=2</script>');
  await last.locator('button.up').click();  // reorder: now second to last
  await page.click('#save');
  await page.waitForFunction(() => document.querySelector('#status').textContent.includes('saved as version 3'));
  await page.reload();
  await page.getByRole('button', { name: /demo-game \/ Demo/ }).click();
  await page.waitForSelector('#rows tr');
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.locator('img').count(), 0);
  const rows3 = await served(base);
  assert.equal(rows3.length, before.length + 1);
  assert.equal(rows3[rows3.length - 2].mkey, '<img src=x onerror="window.pwned=1">');
  assert.equal(rows3[rows3.length - 2].mvalues, '</script><script>window.pwned=2</script>');

  // Delete the first row, then restore version 1 from the history.
  await page.locator('#rows tr').first().locator('button.delete').click();
  await page.click('#save');
  await page.waitForFunction(() => document.querySelector('#status').textContent.includes('saved as version 4'));
  assert.equal((await served(base)).length, before.length);
  assert.notEqual((await served(base))[0].mkey, before[0].mkey);

  await page.locator('#history tr', { hasText: 'import game.json' }).locator('button.restore').click();
  await page.waitForFunction(() => document.querySelector('#status').textContent.includes('version 1 restored as version 5'));
  assert.deepEqual(await served(base), before);

  assert.deepEqual(pageErrors, []);
  console.log('admin page: 1 passed, 0 failed');
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  rmSync(work, { recursive: true, force: true });
}
