#!/usr/bin/env node
// The browser build in headless Chromium, served by a tarvexd of the test's own:
//   node web_test.js TARVEXD PLAY_DIR HOOKPOP REPO [SHOT_DIR]
// - every stored replay plays in the page with the verdict the desktop build prints;
// - the title appears (with the nickname prompt answered), and its picture is kept;
// - a keyboard run and a touch run each play a level (walk and fire);
// - an endless run's score reaches the serving tarvexd's board;
// - a reload keeps the nickname and the campaign progress.
// Chromium is found on PATH (chromium, chromium-browser) or in $CHROMIUM.
'use strict';
const {spawn, spawnSync, execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const puppeteer = require('puppeteer-core');

const [tarvexd, playDir, hookpop, repo, shots] = process.argv.slice(2);
const TOKEN = 't_0123456789abc';
const NAME = 'WebTester';

// A failed check throws, so that the browser and the server are stopped on
// the way out; a server left running would hold ctest's output open.
class CheckFailed extends Error {}
function fail(msg) {
  throw new CheckFailed(msg);
}
function check(cond, msg) {
  if (!cond) fail(msg);
}
function chromium() {
  for (const n of [process.env.CHROMIUM, 'chromium', 'chromium-browser']) {
    if (!n) continue;
    if (n.includes('/') && fs.existsSync(n)) return n;
    const r = spawnSync('sh', ['-c', 'command -v "$0"', n], {encoding: 'utf8'});
    if (r.status === 0 && r.stdout.trim()) return r.stdout.trim();
  }
  fail('no chromium on PATH (Debian: chromium), and $CHROMIUM is not set');
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({status: res.statusCode, headers: res.headers, body}));
    }).on('error', reject);
  });
}

async function until(what, fn, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) fail('timed out waiting for ' + what);
    await sleep(200);
  }
}

// A page of the game with its console kept and the nickname prompt answered.
async function open(browser, url, opts = {}) {
  const page = await browser.newPage();
  if (opts.viewport) await page.setViewport(opts.viewport);
  page.lines = [];
  page.dialogs = 0;
  page.on('console', (m) => page.lines.push(m.text()));
  page.on('pageerror', (e) => page.lines.push('pageerror: ' + e.message));
  page.on('dialog', async (d) => {
    page.dialogs++;
    await d.accept(NAME);
  });
  await page.goto(url);
  await until('the game to start on ' + url, () => page.evaluate(() => !!(window.Module && Module.hpReady)), 60000);
  return page;
}

async function dump(page) {
  return JSON.parse(await page.evaluate(() => UTF8ToString(Module._hp_web_dump())));
}
const player = (d) => d.entities.find((e) => e.kind === 'p1');
const has = (d, kind) => d.entities.some((e) => e.kind === kind);

// A hook lives for less than a second; on a loaded machine one press can come
// and go between two looks at the field, so press again until one is seen.
async function firesAHook(page, press, what) {
  for (let tries = 0; tries < 5; tries++) {
    await press();
    const end = Date.now() + 3000;
    while (Date.now() < end) {
      if (has(await dump(page), 'hook')) return;
      await sleep(50);
    }
  }
  fail('no hook was seen after five presses ' + what);
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'hookpop-web-'));
  const db = path.join(work, 't.db');
  execFileSync(tarvexd, ['--db', db, 'game', 'create', 'hookpop', '--token', TOKEN]);
  const server = spawn(tarvexd, ['--db', db, 'serve', '--listen', '127.0.0.1:0', '--play-dir', playDir],
                       {stdio: ['ignore', 'pipe', 'inherit']});
  process.on('exit', () => server.kill());
  const port = await new Promise((resolve) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on 127\.0\.0\.1:(\d+)/);
      if (m) resolve(+m[1]);
    });
  });
  const base = `http://127.0.0.1:${port}`;
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
  // Chromium refuses to start as root with its sandbox on; a user's run keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // Puppeteer gives the browser a profile of its own in a temporary folder.
  // A home of its own for the browser too: Chromium keeps crash reports in
  // ~/.config/chromium and GLib its settings in ~/.cache/dconf, which are
  // not for a test to leave in the developer's home.
  const callerHome = os.homedir();
  const marks = ['.config/chromium', '.cache/dconf'].map((p) => path.join(callerHome, p));
  const marked = marks.map((m) => fs.existsSync(m));
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'hookpop-browser-home-'));
  const env = {...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
               XDG_CACHE_HOME: path.join(home, '.cache')};
  process.on('exit', () => fs.rmSync(home, {recursive: true, force: true}));
  const browser = await puppeteer.launch({executablePath: chromium(), headless: true, args, env});
  try {
    // The board links to the game, and the game's files come compressed.
    const home = await get(base + '/');
    check(home.body.includes('href="/play/"'), 'the board page does not link to the game');
    const js = await new Promise((resolve) => http.get(base + '/play/hookpop.wasm',
        {headers: {'Accept-Encoding': 'gzip'}}, resolve));
    check(js.headers['content-encoding'] === 'gzip' && js.headers['content-type'] === 'application/wasm',
          'the module is not sent compressed: ' + JSON.stringify(js.headers));
    js.resume();

    // Every stored replay, against the desktop build's verdict.
    const names = fs.readdirSync(path.join(repo, 'assets', 'replays')).filter((f) => f.endsWith('.replay')).sort();
    const want = names.map((f) => {
      const r = spawnSync(hookpop, ['--headless', '--no-service', '--replay', 'assets/replays/' + f],
                          {cwd: repo, encoding: 'utf8'});
      return (r.stdout + r.stderr).trim();
    });
    const checks = await open(browser, base + '/play/?replay=all');
    await until('every replay to be checked', () => checks.lines.some((l) => l.startsWith('replays: ')), 600000);
    const got = checks.lines.filter((l) => l.includes('assets/replays/'));
    check(got.length === want.length, `the page checked ${got.length} replays of ${want.length}`);
    for (let i = 0; i < want.length; i++)
      check(got[i] === want[i], `replay ${names[i]}:\n  desktop: ${want[i]}\n  browser: ${got[i]}`);
    check(checks.lines.includes(`replays: ${want.length} of ${want.length} play as recorded`),
          'not every replay plays as recorded in the browser');
    await checks.close();

    // A first visit: the nickname is asked for, then the title.
    const title = await open(browser, base + '/play/');
    await until('the title', async () => (await dump(title)).scene === 'main', 30000);
    check(title.dialogs === 1, 'the nickname was asked ' + title.dialogs + ' times');
    check((await dump(title)).state.playername === NAME, 'the nickname was not kept');
    await sleep(1500);
    if (shots) await title.screenshot({path: path.join(shots, 'web_title.png')});
    await title.close();

    // Keyboard: walk right, then fire; the hook goes up.
    const kb = await open(browser, base + '/play/?scene=4&seed=7');
    await until('the level', async () => !!player(await dump(kb)), 20000);
    // The countdown ends when the player may shoot; a loaded machine's page may take longer than its 200 frames.
    await until('the countdown', async () => (await dump(kb)).state.playershoot > 0, 60000);
    const x0 = player(await dump(kb)).x;
    await kb.keyboard.down('ArrowRight');
    await sleep(600);
    await kb.keyboard.up('ArrowRight');
    const x1 = player(await dump(kb)).x;
    check(x1 > x0 + 20, `the keyboard did not walk the player (${x0} -> ${x1})`);
    await firesAHook(kb, async () => {
      await kb.keyboard.down('Space');
      await sleep(100);
      await kb.keyboard.up('Space');
    }, 'of the space key');
    await kb.close();

    // Touch, on a phone-sized screen in landscape: the left strips walk, the right one fires.
    const phone = {width: 844, height: 390, hasTouch: true, isMobile: true, deviceScaleFactor: 2};
    const tp = await open(browser, base + '/play/?scene=4&seed=7', {viewport: phone});
    await until('the level', async () => !!player(await dump(tp)), 20000);
    await until('the countdown', async () => (await dump(tp)).state.playershoot > 0, 60000);
    // The field is letterboxed: 390 / 480 of its size, centred.
    const s = phone.height / 480, left = (phone.width - 800 * s) / 2;
    const at = (gx, gy) => ({x: left + gx * s, y: gy * s});
    const t0 = player(await dump(tp)).x;
    const cdp = await tp.target().createCDPSession();
    const touch = (type, pts) => cdp.send('Input.dispatchTouchEvent', {type, touchPoints: pts});
    await touch('touchStart', [{...at(60, 300), id: 1}]);
    await sleep(600);
    await touch('touchEnd', []);
    const t1 = player(await dump(tp)).x;
    check(t1 < t0 - 20, `a touch on the left strip did not walk the player left (${t0} -> ${t1})`);
    await firesAHook(tp, async () => {
      await touch('touchStart', [{...at(700, 300), id: 2}]);
      await sleep(100);
      await touch('touchEnd', []);
    }, 'on the fire strip');
    await tp.close();

    // An endless run from the title's button, to its end, firing all the way: the score is on the
    // board, and the run the page sent with it (seeded from the service's ticket, so no fixed seed
    // here) is played again by the service with the desktop's rules and proves it.
    const run = await open(browser, base + '/play/');
    await until('the title', async () => (await dump(run)).scene === 'main', 30000);
    const button = (await dump(run)).entities.find((e) => e.kind === 'start');
    const vp = run.viewport(), gs = Math.min(vp.width / 800, vp.height / 480);
    await run.mouse.click((vp.width - 800 * gs) / 2 + button.x * gs, (vp.height - 480 * gs) / 2 + button.y * gs);
    await until('the endless field', async () => !!player(await dump(run)), 20000);
    let over = false;
    const end = Date.now() + 120000;
    while (!over && Date.now() < end) {
      await run.keyboard.down('Space');
      await sleep(60);
      await run.keyboard.up('Space');
      await sleep(60);
      over = has(await dump(run), 'game_over');
    }
    check(over, 'the endless run did not end');
    const coins = (await dump(run)).state.coins;
    const row = await until('the score on the board', async () => {
      const b = await get(base + '/board/hookpop/1.json');
      const rows = b.status === 200 ? JSON.parse(b.body).rows : [];
      return rows.find((r) => r.name === NAME);
    }, 20000);
    check(+row.score === coins, `the board has ${row.score} for a run of ${coins}`);
    const proved = await until('the run verified', async () => {
      const b = await get(base + '/board/hookpop/1.json');
      const r = (b.status === 200 ? JSON.parse(b.body).rows : []).find((x) => x.name === NAME);
      return r && r.verified !== 'pending' && r.verified !== 'none' ? r : null;
    }, 60000);
    check(proved.verified === 'verified', 'the browser\'s run was not verified by the service: ' + proved.verified);
    await run.close();

    // World 1's end stores the progress; a reload keeps it and the nickname, and asks nothing.
    const done = await open(browser, base + '/play/?scene=wold1end');
    await until('the world selection', async () => (await dump(done)).scene === 'SelectLevel', 30000);
    await sleep(1000);  // the saves reach IndexedDB
    await done.goto(base + '/play/');  // a new visit, as a reload of the game's address is
    await until('the game after a reload', () => done.evaluate(() => !!(window.Module && Module.hpReady)), 60000);
    await until('the title after a reload', async () => (await dump(done)).scene === 'main', 30000);
    const st = (await dump(done)).state;
    check(done.dialogs === 0, 'the nickname was asked again after a reload');
    check(st.playername === NAME, 'the nickname was lost on reload: ' + st.playername);
    check(st.world >= 2, 'the progress was lost on reload: world ' + st.world);
    await done.close();
    check(marks.every((m, i) => marked[i] || !fs.existsSync(m)), 'the browser left files in the caller\'s home');
    console.log(`web_test: ok (${want.length} replays, keyboard, touch, endless score ${coins}, reload)`);
  } finally {
    await browser.close();
    server.kill();
  }
}

main().catch((e) => {
  console.error('web_test: ' + (e instanceof CheckFailed ? e.message : e.stack || String(e)));
  process.exit(1);
});
