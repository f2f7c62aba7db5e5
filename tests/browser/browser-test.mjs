#!/usr/bin/env node
// The browser test: komprix compresses a set of pages, and headless Chromium
// loads each original and its .kpt from the same directory and compares what
// a reader gets:
//   errors  uncaught errors and console errors of the .kpt that neither load
//           of the original had
//   text    document.title and document.body.innerText, whitespace collapsed
//   pre     the exact text of each pre, listing, xmp and plaintext, and the
//           value of each textarea
//   shot    a screenshot of a fixed 1280 x 2400 viewport: pixels where the
//           .kpt differs from the original, outside the pixels where two
//           loads of the original differ from each other (grown by a few
//           pixels), must be fewer than 0.01 % of the screenshot
// The pages are the fixtures beside this script, the pages made from the
// table RAW_TEXT_CASES below, and the pages of the shared corpus where it is
// there. Every request that is not to the test's own server is blocked.
//
// Usage: node browser-test.mjs [--komprix PATH] [--self-check] [NAME...]
//   NAME...       only the pages whose name contains one of these
//   --self-check  uses a copy of each original as its .kpt: every page must
//                 pass, which shows that the harness sees no false breakage
// Environment:
//   KOMPRIX                   the program (default: build/komprix)
//   KOMPRIX_CORPUS            the corpus directory (default: ../shared/corpus
//                             beside the repository)
//   CHROMIUM                  the browser (default: chromium on PATH)
//   KOMPRIX_BROWSER_JOBS      pages loaded at once (default: up to 8)
//   KOMPRIX_BROWSER_REQUIRED  when set, a test that cannot run fails instead
//                             of being skipped (CI sets it)
//   KOMPRIX_BROWSER_KEEP      keeps the working directory with the pages,
//                             results and the screenshots of broken pages
// Exit status: 0 when no page broke, 1 when some page broke, 77 with a line
// "SKIP: reason" when Chromium or the node modules are missing or Chromium
// does not start, 2 when the test itself cannot run (no komprix).

import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, promises as fs, statSync, accessSync, constants } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '..', '..');
const SKIP_STATUS = 77;

const WIDTH = 1280;
const HEIGHT = 2400;
// Two loads of one page in headless Chromium give the same pixels, except
// where the page animates or draws from the clock; those pixels (and a few
// around them, where anti-aliasing follows them) do not count.
const NOISE_GROWTH = 4;
const CHANGED_LIMIT = Math.round(WIDTH * HEIGHT * 0.0001);
const LOAD_TIMEOUT_MS = 30000;
const PAGE_TIMEOUT_MS = 60000;

// `<!--` inside the content of these elements is text, not a comment. Each
// case ends in a `<!--` whose `-->` stands in the paragraph behind the
// element: taken for a comment, it takes the element's end tag and that
// paragraph with it. Where the content is shown, a comment that ends inside
// it comes first.
const RAW_TEXT_CASES = [
  ['script', "\nvar s = 'a <!-- b --> c'\n" +
             "document.getElementById('s').textContent = s <!-- an HTML-like comment in JavaScript\n"],
  ['style', '\n.m { color: #06c; font-size: 30px } <!-- a CDO token, which CSS skips\n'],
  ['textarea', 'kept <!-- as text --> and <!-- this too'],
  ['title', 'Price <!-- was 5 --> now 4 <!-- the title goes on'],
  ['xmp', 'shown <!-- as text --> and <!-- this too'],
  ['iframe', 'fallback <!-- never shown'],
  ['noembed', 'fallback <!-- never shown'],
  ['noframes', 'fallback <!-- never shown'],
];

function rawTextPage([tag, content]) {
  const title = tag === 'title' ? '' : `<title>&lt;!-- inside ${tag}</title>`;
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8">${title}</head>
<body>
<p class="m" id="s">first paragraph</p>
<${tag}>${content}</${tag}>
<p>the paragraph behind the ${tag} --></p>
<!-- a real comment -->
<p>the last paragraph</p>
</body></html>
`;
}

// ---------------------------------------------------------------------------
// Settings and the things the test needs

function parseArgs(argv) {
  const opts = { komprix: process.env.KOMPRIX || path.join(REPO, 'build', 'komprix'),
                 selfCheck: false, names: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--komprix') opts.komprix = argv[++i];
    else if (argv[i] === '--self-check') opts.selfCheck = true;
    else if (argv[i].startsWith('-')) fatal(`unknown option ${argv[i]}`);
    else opts.names.push(argv[i]);
  }
  return opts;
}

// Ends the test with a message and a status, through main's clean-up.
class Exit extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

function fatal(message) {
  throw new Exit(2, `browser-test: ${message}`);
}

function cannotRun(reason) {
  if (process.env.KOMPRIX_BROWSER_REQUIRED) {
    throw new Exit(1, `FAILED: the browser test cannot run: ${reason} (KOMPRIX_BROWSER_REQUIRED is set)`);
  }
  throw new Exit(SKIP_STATUS, `SKIP: ${reason}`);
}

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of names) {
      const file = path.join(dir || '.', name);
      try { accessSync(file, constants.X_OK); if (statSync(file).isFile()) return file; } catch {}
    }
  }
  return null;
}

// ---------------------------------------------------------------------------
// The pages and komprix

async function collectPages(work, opts) {
  const site = path.join(work, 'site');
  const pages = [];
  const add = async (group, name, from, text) => {
    const dir = path.join(site, group);
    await fs.mkdir(dir, { recursive: true });
    const file = path.join(dir, name);
    if (text !== undefined) await fs.writeFile(file, text);
    else await fs.copyFile(from, file);
    pages.push({ group, name, file, url: `/${group}/${name}` });
  };
  for (const name of (await fs.readdir(path.join(HERE, 'fixtures'))).sort()) {
    if (/\.html?$/i.test(name)) await add('fixtures', name, path.join(HERE, 'fixtures', name));
  }
  for (const c of RAW_TEXT_CASES) await add('fixtures', `raw-text-${c[0]}.htm`, null, rawTextPage(c));

  // The corpus is read where it lies and copied for the run only: its pages
  // are not ours to keep in the repository.
  const corpus = process.env.KOMPRIX_CORPUS || path.resolve(REPO, '..', 'shared', 'corpus');
  let corpusNote;
  if (existsSync(corpus) && statSync(corpus).isDirectory()) {
    const names = (await fs.readdir(corpus)).filter(n => /\.html?$/i.test(n)).sort();
    for (const name of names) await add('corpus', name, path.join(corpus, name));
    corpusNote = `corpus: ${names.length} pages from ${corpus}`;
  } else {
    corpusNote = `corpus: none at ${corpus} (set KOMPRIX_CORPUS); fixtures only`;
  }
  const chosen = opts.names.length
    ? pages.filter(p => opts.names.some(n => p.name.includes(n))) : pages;
  return { site, pages: chosen, corpusNote };
}

function run(command, args, cwd) {
  return new Promise(resolve => {
    const child = spawn(command, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', d => { stderr += d; });
    child.on('error', e => resolve({ status: -1, stderr: String(e) }));
    child.on('close', status => resolve({ status, stderr }));
  });
}

// komprix writes BASE.kpt beside the page (BASE: the name up to its first
// dot) and its working files in the current directory, so each page gets a
// directory of its own to run in.
async function compress(page, index, work, opts) {
  page.kptFile = path.join(path.dirname(page.file), page.name.replace(/\..*$/, '') + '.kpt');
  page.kptUrl = path.posix.join(path.posix.dirname(page.url), path.basename(page.kptFile));
  page.bytes = statSync(page.file).size;
  if (opts.selfCheck) {
    await fs.copyFile(page.file, page.kptFile);
  } else {
    const cwd = path.join(work, 'runs', String(index));
    await fs.mkdir(cwd, { recursive: true });
    const r = await run(opts.komprix, [page.file, '/nocls'], cwd);
    if (r.status !== 0 || !existsSync(page.kptFile)) {
      page.komprixError = `komprix exited with ${r.status}: ${r.stderr.trim().split('\n')[0] || 'no .kpt'}`;
      return;
    }
  }
  page.kptBytes = statSync(page.kptFile).size;
}

// ---------------------------------------------------------------------------
// The local server: the original and its .kpt come from the same directory
// with the same Content-Type (text/html without a charset), so relative
// resources and the choice of the encoding are the same for both.

const TYPES = {
  '.htm': 'text/html', '.html': 'text/html', '.kpt': 'text/html', '.css': 'text/css',
  '.js': 'text/javascript', '.png': 'image/png', '.gif': 'image/gif', '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg', '.svg': 'image/svg+xml', '.ico': 'image/x-icon',
};

function serve(root) {
  const server = createServer(async (req, res) => {
    // Chromium asks for it in some loads and not in others: its 404 would
    // be an error of one load only.
    if (req.url === '/favicon.ico') { res.writeHead(204); res.end(); return; }
    let file;
    try {
      const p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      file = path.join(root, path.normalize(p));
      if (!file.startsWith(root + path.sep)) throw new Error('outside');
      const body = await fs.readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file).toLowerCase()] ||
                                            'application/octet-stream',
                           'Cache-Control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    }
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// ---------------------------------------------------------------------------
// Loading a page

// Runs before any script of the page: Math.random gives the same numbers in
// every load, and the clock starts at the same moment, so pages that draw
// from either look alike from load to load.
function steadyClockAndRandom() {
  let seed = 0x2f6b5a13;
  Math.random = () => { seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0; return seed / 4294967296; };
  const RealDate = Date;
  const offset = RealDate.UTC(2024, 0, 15, 12, 0, 0) - RealDate.now();
  function SteadyDate(...args) {
    if (!new.target) return new RealDate(RealDate.now() + offset).toString();
    return args.length ? new RealDate(...args) : new RealDate(RealDate.now() + offset);
  }
  SteadyDate.prototype = RealDate.prototype;
  SteadyDate.now = () => RealDate.now() + offset;
  SteadyDate.UTC = RealDate.UTC;
  SteadyDate.parse = RealDate.parse;
  window.Date = SteadyDate;
}

const STILL_CSS = `*, *::before, *::after {
  animation-play-state: paused !important; animation-delay: 0s !important;
  transition: none !important; caret-color: transparent !important; }`;

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(what)), ms); }),
  ]);
}

// One load in a browser context of its own (no cache, cookies or storage
// from an earlier load): its errors, texts, screenshot and blocked requests.
async function load(browser, origin, url) {
  const result = { errors: [], blocked: 0, notes: [] };
  const context = await browser.createBrowserContext();
  try {
    await withTimeout((async () => {
      const page = await context.newPage();
      await page.setViewport({ width: WIDTH, height: HEIGHT, deviceScaleFactor: 1 });
      await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
      await page.evaluateOnNewDocument(steadyClockAndRandom);
      await page.setRequestInterception(true);
      page.on('request', req => {
        const u = req.url();
        if (u.startsWith(origin + '/') || /^(data|blob|about):/.test(u)) req.continue().catch(() => {});
        else { result.blocked++; req.abort('blockedbyclient').catch(() => {}); }
      });
      page.on('pageerror', e => result.errors.push(`uncaught: ${String(e.message ?? e).split('\n')[0]}`));
      // A request the test blocked is logged as an error or not as the load's
      // timing goes: it is the test's doing, not the page's, and counted above.
      page.on('console', m => {
        if (m.type() === 'error' && !m.text().startsWith('Failed to load resource: net::ERR_BLOCKED_BY_CLIENT')) {
          result.errors.push(`console: ${m.text()}`);
        }
      });
      try {
        await page.goto(origin + url, { waitUntil: ['load', 'networkidle0'], timeout: LOAD_TIMEOUT_MS });
      } catch (e) {
        if (e.name !== 'TimeoutError') throw e;
        result.notes.push('load timed out');
      }
      await page.evaluate(() => document.fonts.ready);
      Object.assign(result, await page.evaluate(() => {
        const body = document.body || document.documentElement;
        return {
          text: `${document.title}\n${body.innerText}`.replace(/\s+/g, ' ').trim(),
          pre: [...document.querySelectorAll('pre, listing, xmp, plaintext, textarea')].map(e =>
            [e.localName, e.localName === 'textarea' ? e.value : e.textContent]),
        };
      }));
      await page.addStyleTag({ content: STILL_CSS });
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
      result.shot = await page.screenshot({ type: 'png' });
    })(), PAGE_TIMEOUT_MS, `did not finish loading in ${PAGE_TIMEOUT_MS / 1000} s`);
  } catch (e) {
    result.failed = String(e.message ?? e).split('\n')[0];
  } finally {
    await withTimeout(context.close(), 10000, 'close').catch(() => {});
  }
  return result;
}

// ---------------------------------------------------------------------------
// Comparing

// The same message in both: line and column numbers differ once the lines
// are joined, and the .kpt's own name stands where the original's did.
function normalise(message, page) {
  return message.split(page.kptUrl).join(page.url).replace(/(\.(?:html?|kpt))((?::\d+)+)/gi, '$1');
}

function newErrors(page, o1, o2, k) {
  const counts = list => {
    const m = new Map();
    for (const e of list) { const n = normalise(e, page); m.set(n, (m.get(n) || 0) + 1); }
    return m;
  };
  const a = counts(o1.errors), b = counts(o2.errors), c = counts(k.errors);
  const extra = [];
  for (const [msg, n] of c) {
    const known = Math.max(a.get(msg) || 0, b.get(msg) || 0);
    for (let i = known; i < n; i++) extra.push(msg);
  }
  return extra;
}

function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  if (i === a.length && i === b.length) return null;
  const clip = s => JSON.stringify(s.slice(Math.max(0, i - 20), i + 40));
  return `at character ${i}: ${clip(a)} became ${clip(b)}`;
}

function comparePre(o, k) {
  if (o.length !== k.length) {
    return { bad: 1, detail: `${o.length} pre/textarea elements became ${k.length}` };
  }
  let bad = 0, detail = null;
  o.forEach(([tag, text], i) => {
    const d = firstDifference(text, k[i][1]);
    if (d) { bad++; detail ??= `${tag} ${i + 1} of ${o.length}, ${d}`; }
  });
  return { bad, detail };
}

// Pixels where two images differ, as a mask (1 = differs), by pixelmatch's
// measure, which leaves anti-aliasing aside.
function diffMask(pixelmatch, a, b) {
  const out = new Uint8Array(WIDTH * HEIGHT * 4);
  pixelmatch(a, b, out, WIDTH, HEIGHT, { threshold: 0.1, diffMask: true });
  const mask = new Uint8Array(WIDTH * HEIGHT);
  for (let i = 0; i < mask.length; i++) mask[i] = out[i * 4 + 3] ? 1 : 0;
  return mask;
}

// The mask grown by r pixels in each direction (a square around each pixel).
function grow(mask, r) {
  const across = new Uint8Array(mask.length), out = new Uint8Array(mask.length);
  const pass = (src, dst, lines, length, at) => {
    for (let line = 0; line < lines; line++) {
      let last = -Infinity;
      for (let i = 0; i < length; i++) {
        if (src[at(line, i)]) last = i;
        if (i - last <= r) dst[at(line, i)] = 1;
      }
      last = Infinity;
      for (let i = length - 1; i >= 0; i--) {
        if (src[at(line, i)]) last = i;
        if (last - i <= r) dst[at(line, i)] = 1;
      }
    }
  };
  pass(mask, across, HEIGHT, WIDTH, (y, x) => y * WIDTH + x);
  pass(across, out, WIDTH, HEIGHT, (x, y) => y * WIDTH + x);
  return out;
}

function compareShots(libs, o1, o2, k) {
  // Equal files need no decoding: the common case once the pages are sound.
  if (o1.shot.equals(k.shot)) return { noisePixels: o1.shot.equals(o2.shot) ? 0 : null, changed: 0 };
  const img = buf => libs.PNG.sync.read(buf).data;
  const a = img(o1.shot), b = img(o2.shot), c = img(k.shot);
  const noise = diffMask(libs.pixelmatch, a, b);
  const noisy = grow(noise, NOISE_GROWTH);
  const changedMask = diffMask(libs.pixelmatch, a, c);
  let noisePixels = 0, changed = 0;
  for (let i = 0; i < noise.length; i++) {
    noisePixels += noise[i];
    if (changedMask[i] && !noisy[i]) changed++;
  }
  return { noisePixels, changed, changedMask, images: [a, c] };
}

async function comparePage(libs, browser, origin, page, work) {
  if (page.komprixError) return { broke: true, failure: true, cells: {}, details: [page.komprixError] };
  const o1 = await load(browser, origin, page.url);
  const o2 = await load(browser, origin, page.url);
  const k = await load(browser, origin, page.kptUrl);
  page.blocked = o1.blocked + o2.blocked + k.blocked;
  page.blockedOnce = o1.blocked;
  page.originalErrors = new Set([...o1.errors, ...o2.errors].map(e => normalise(e, page))).size;
  for (const [which, r] of [['the original', o1], ['the original, loaded again', o2], ['the .kpt', k]]) {
    if (r.failed) return { broke: true, failure: true, cells: {}, details: [`${which}: ${r.failed}`] };
  }
  const cells = {}, details = [];
  let broke = false;
  const fail = (cell, text, detail) => { broke = true; cells[cell] = text; if (detail) details.push(detail); };

  const extra = newErrors(page, o1, o2, k);
  if (extra.length) fail('errors', `${extra.length} new`, `new error: ${extra[0]}`);
  else cells.errors = page.originalErrors ? `ok (${page.originalErrors} known)` : 'ok';

  // A page that changes its own text from load to load breaks only when the
  // .kpt matches neither load.
  const textDiff = firstDifference(o1.text, k.text);
  const varies = firstDifference(o1.text, o2.text);
  if (textDiff && (!varies || firstDifference(o2.text, k.text))) fail('text', 'differs', `text ${textDiff}`);
  else cells.text = varies ? 'ok (varies)' : 'ok';

  const pre = comparePre(o1.pre, k.pre);
  if (pre.bad) fail('pre', `${pre.bad} of ${o1.pre.length} differ`, pre.detail);
  else cells.pre = `ok (${o1.pre.length})`;

  const shot = compareShots(libs, o1, o2, k);
  const pct = n => `${(100 * n / (WIDTH * HEIGHT)).toFixed(2)}%`;
  const noiseNote = shot.noisePixels === null ? ' (noise)' : shot.noisePixels ? ` (noise ${pct(shot.noisePixels)})` : '';
  if (shot.changed > CHANGED_LIMIT) {
    fail('shot', `${pct(shot.changed)} changed${noiseNote}`);
    if (process.env.KOMPRIX_BROWSER_KEEP) await keepShots(libs, work, page, shot);
  } else cells.shot = `ok${noiseNote}`;

  const notes = [...new Set([...o1.notes, ...o2.notes, ...k.notes])];
  if (notes.length) details.push(`note: ${notes.join(', ')}`);
  return { broke, cells, details };
}

async function keepShots(libs, work, page, shot) {
  const dir = path.join(work, 'shots');
  await fs.mkdir(dir, { recursive: true });
  const write = (name, data) => {
    const png = new libs.PNG({ width: WIDTH, height: HEIGHT });
    png.data = Buffer.from(data);
    return fs.writeFile(path.join(dir, `${page.group}-${page.name}.${name}.png`), libs.PNG.sync.write(png));
  };
  const diff = new Uint8Array(WIDTH * HEIGHT * 4).fill(255);
  shot.changedMask.forEach((m, i) => { if (m) { diff[i * 4 + 1] = 0; diff[i * 4 + 2] = 0; } });
  await Promise.all([write('original', shot.images[0]), write('kpt', shot.images[1]), write('diff', diff)]);
}

// ---------------------------------------------------------------------------
// The report

function report(pages, corpusNote, opts, seconds) {
  const rows = [['page', 'bytes', 'kpt', 'blocked', 'errors', 'text', 'pre', 'screenshot', 'result']];
  const numeric = new Set([1, 2, 3]);
  for (const p of pages) {
    const r = p.result, c = r.cells;
    rows.push([`${p.group}/${p.name}`, String(p.bytes), String(p.kptBytes ?? '-'), String(p.blockedOnce ?? '-'),
               c.errors ?? '-', c.text ?? '-', c.pre ?? '-', c.shot ?? '-',
               r.failure ? 'FAILED' : r.broke ? 'BROKEN' : 'ok']);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map(r => r[i].length)));
  const line = r => r.map((s, i) => (numeric.has(i) ? s.padStart(widths[i]) : s.padEnd(widths[i])))
    .join('  ').trimEnd();
  console.log('');
  console.log(`KOMPRIX in the browser: ${opts.selfCheck ? 'self-check, each .kpt a copy of its original' : opts.komprix}`);
  console.log(corpusNote);
  console.log(`blocked: remote requests of one load; errors: "known" are the original's own; ` +
              `screenshot: ${WIDTH}x${HEIGHT}, broken beyond ${CHANGED_LIMIT} changed pixels outside the noise`);
  console.log('');
  console.log(line(rows[0]));
  console.log(widths.map(w => '-'.repeat(w)).join('  '));
  rows.slice(1).forEach(r => console.log(line(r)));

  const broken = pages.filter(p => p.result.broke);
  if (broken.length) {
    console.log('');
    console.log('What broke (the first difference of each kind):');
    for (const p of broken) {
      console.log(`  ${p.group}/${p.name}`);
      for (const d of p.result.details) console.log(`    ${d.length > 300 ? d.slice(0, 300) + '...' : d}`);
    }
  }
  const count = cell => pages.filter(p => p.result.cells[cell] !== undefined && !/^ok/.test(p.result.cells[cell])).length;
  const blocked = pages.reduce((n, p) => n + (p.blocked || 0), 0);
  console.log('');
  console.log(`Pages: ${pages.length}, broken: ${broken.length} (new errors ${count('errors')}, text ${count('text')}, ` +
              `pre/textarea ${count('pre')}, screenshot ${count('shot')}; ` +
              `komprix or loading failed ${pages.filter(p => p.result.failure).length})`);
  console.log(`Originals with errors of their own: ${pages.filter(p => p.originalErrors).length}; ` +
              `remote requests blocked in all loads: ${blocked}; time: ${seconds.toFixed(0)} s`);
  console.log(`browser: ${pages.length - broken.length} passed, ${broken.length} failed`);
  return broken.length ? 1 : 0;
}

// ---------------------------------------------------------------------------

async function pool(items, jobs, work) {
  let next = 0;
  await Promise.all(Array.from({ length: Math.min(jobs, items.length) }, async () => {
    while (next < items.length) { const i = next++; await work(items[i], i); }
  }));
}

async function main() {
  const started = Date.now();
  const opts = parseArgs(process.argv.slice(2));

  let libs;
  try {
    libs = {
      puppeteer: (await import('puppeteer-core')).default,
      PNG: (await import('pngjs')).PNG,
      pixelmatch: (await import('pixelmatch')).default,
    };
  } catch (e) {
    cannotRun(`the node modules are missing (${e.code || e.message}): run scripts/install-deps browser, or npm ci in tests/browser`);
  }
  const chromium = process.env.CHROMIUM || findOnPath(['chromium', 'chromium-browser']);
  if (!chromium) cannotRun('chromium is not installed (scripts/install-deps browser installs it)');
  if (!opts.selfCheck) {
    try { accessSync(opts.komprix, constants.X_OK); } catch { fatal(`no program at ${opts.komprix} (build it, or give --komprix)`); }
    opts.komprix = path.resolve(opts.komprix);
  }

  const work = await fs.mkdtemp(path.join(tmpdir(), 'komprix-browser-'));
  let server, browser, status = 2;
  try {
    const { site, pages, corpusNote } = await collectPages(work, opts);
    if (!pages.length) fatal('no page matches the names given');
    await pool(pages, cpus().length, (p, i) => compress(p, i, work, opts));

    server = await serve(site);
    const origin = `http://127.0.0.1:${server.address().port}`;
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update', '--disable-sync',
                  '--no-default-browser-check', '--disable-extensions', '--hide-scrollbars',
                  '--mute-audio', '--font-render-hinting=none',
                  // Behind the interception of each page: no name but the
                  // local server's resolves, for whatever request it misses.
                  '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1',
                  `--user-data-dir=${path.join(work, 'profile')}`];
    if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium's sandbox refuses root
    try {
      browser = await libs.puppeteer.launch({ executablePath: chromium, ignoreDefaultArgs: true,
                                             args, pipe: true, timeout: 60000 });
    } catch (e) {
      cannotRun(`chromium (${chromium}) does not start: ${String(e.message).split('\n')[0]}`);
    }

    const jobs = Number(process.env.KOMPRIX_BROWSER_JOBS) || Math.max(1, Math.min(8, cpus().length));
    // The biggest pages first, so that they do not end the run alone.
    const order = [...pages].sort((a, b) => b.bytes - a.bytes);
    await pool(order, jobs, async p => { p.result = await comparePage(libs, browser, origin, p, work); });
    status = report(pages, corpusNote, opts, (Date.now() - started) / 1000);
  } finally {
    await browser?.close().catch(() => {});
    server?.close();
    if (process.env.KOMPRIX_BROWSER_KEEP) console.log(`browser-test: the pages and results are kept in ${work}`);
    else await fs.rm(work, { recursive: true, force: true });
  }
  process.exit(status);
}

main().catch(e => {
  console.log(e instanceof Exit ? e.message : `browser-test: ${e.stack || e}`);
  process.exit(e instanceof Exit ? e.status : 2);
});
