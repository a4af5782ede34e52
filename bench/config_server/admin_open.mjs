// How long the admin page takes to open a document of 34,000 rows (a little
// under the 1 MiB limit), from the click on it in the list until its rows are
// drawn, in headless Chromium, against a server this script starts; and how
// long Find takes to show a row of it. Five times each; exits 1 when the
// median open takes 2 s or more, or when no figure could be measured.
//
//   node admin_open.mjs SERVER_BINARY   (admin_open.sh runs it)
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(pathToFileURL(
  join(here, '../../tests/config_server/browser/node_modules/playwright-core/index.mjs')).href);
const [serverBinary] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'pellavine-admin-open-'));
const db = join(work, 'settings.sqlite');
const adminToken = 'admin-open-bench-' + Math.random().toString(36).slice(2);
writeFileSync(join(work, 'admin-token'), adminToken + '\n');
const rows = [];
for (let i = 0; i < 34000; i++) rows.push({ mkey: 'r' + i.toString(36), mvalues: String(i % 10) });
const file = join(work, 'large.json');
writeFileSync(file, JSON.stringify({ data: rows }));
const imported = spawnSync(serverBinary, ['import', '--db', db, '--token', 'large', '--lib', 'Bench', file],
  { stdio: ['ignore', 'pipe', 'ignore'] });
if (imported.status !== 0) { console.error('admin_open: cannot import the document'); process.exit(1); }

const child = spawn(serverBinary, ['serve', '--db', db, '--listen', '127.0.0.1:0', '--admin-token-file',
  join(work, 'admin-token')]);
const base = await new Promise((resolve, reject) => {
  let log = '';
  child.stderr.on('data', (chunk) => {
    log += chunk;
    const match = /serving (http:\/\/127\.0\.0\.1:\d+)\/macros\/echo/.exec(log);
    if (match) resolve(match[1]);
  });
  child.on('exit', (code) => reject(new Error('server exited ' + code + ': ' + log)));
});

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
let browser;
let ok = true;
try {
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(60000);
  await page.goto(base + '/admin');
  await page.fill('#token', adminToken);
  await page.click('#login');
  await page.waitForSelector('button.doc');
  const opens = [], finds = [];
  const last = 'r' + (33999).toString(36);
  for (let i = 0; i < 5; i++) {
    await page.reload();
    await page.waitForSelector('button.doc');
    const start = Date.now();
    await page.locator('button.doc', { hasText: 'large' }).click();
    await page.waitForFunction(() => document.querySelectorAll('#rows tr').length > 0 &&
      document.querySelector('#rows td.hint').textContent !== '');
    opens.push(Date.now() - start);
    const found = Date.now();
    await page.fill('#find', last);
    await page.waitForFunction((key) => document.querySelectorAll('#rows tr').length === 1 &&
      document.querySelector('#rows input.key').value === key, last);
    finds.push(Date.now() - found);
    await page.fill('#find', '');
  }
  console.log('admin page, a document of 34,000 rows (' + JSON.stringify({ data: rows }).length + ' bytes served)');
  console.log('  open, click to rows drawn: ' + opens.join(', ') + ' ms; median ' + median(opens) + ' ms (under 2000 wanted)');
  console.log('  Find one key of them:      ' + finds.join(', ') + ' ms; median ' + median(finds) + ' ms');
  ok = opens.length === 5 && median(opens) < 2000;
} catch (e) {
  console.error('admin_open: no figure: ' + e.message);
  ok = false;
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
