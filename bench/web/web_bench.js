#!/usr/bin/env node
// The browser build's figures beside the desktop's, in one run:
//   node web_bench.js TARVEXD PLAY_DIR HOOKPOP [REPLAY]
// - bytes the page transfers (compressed as tarvexd sends them);
// - time from asking for the page to the title on screen (nickname known);
// - a busy level's logic frame in the browser against the native headless one
//   (the same stored replay, a real run, nothing drawn, both timed in-process),
//   as a ratio.
'use strict';
const {spawn, spawnSync, execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [tarvexd, playDir, hookpop, replayName = 'world19_level5', repoArg] = process.argv.slice(2);
const repo = repoArg || path.resolve(__dirname, '..', '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

function chromium() {
  for (const n of [process.env.CHROMIUM, 'chromium', 'chromium-browser']) {
    if (!n) continue;
    const r = spawnSync('sh', ['-c', 'command -v "$0"', n], {encoding: 'utf8'});
    if (r.status === 0 && r.stdout.trim()) return r.stdout.trim();
  }
  throw new Error('no chromium on PATH');
}

// Native: the same loop as the page's, in the desktop build's
// native_frames (beside HOOKPOP in bench/), timed in-process like the page.
function native_us_per_frame() {
  const build = path.dirname(hookpop);
  const tool = path.join(build, 'bench', 'native_frames');
  const r = spawnSync(tool, [path.join(build, 'assets'), path.join(repo, 'assets', 'replays', replayName + '.replay')],
                      {encoding: 'utf8'});
  const m = (r.stdout || '').match(/([\d.]+) us a frame/);
  if (!m) throw new Error(`${tool}: ${r.stderr || r.error || 'no figure'}`);
  return +m[1];
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'hookpop-web-bench-'));
  const db = path.join(work, 't.db');
  execFileSync(tarvexd, ['--db', db, 'game', 'create', 'hookpop', '--token', 't_0123456789abc']);
  const server = spawn(tarvexd, ['--db', db, 'serve', '--listen', '127.0.0.1:0', '--play-dir', playDir],
                       {stdio: ['ignore', 'pipe', 'inherit']});
  const port = await new Promise((resolve) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on 127\.0\.0\.1:(\d+)/);
      if (m) resolve(+m[1]);
    });
  });
  const base = `http://127.0.0.1:${port}`;
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
                '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // A home of its own for the browser too: Chromium keeps crash reports in
  // ~/.config/chromium and GLib its settings in ~/.cache/dconf, which are
  // not for a test to leave in the developer's home.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'hookpop-browser-home-'));
  const env = {...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
               XDG_CACHE_HOME: path.join(home, '.cache')};
  process.on('exit', () => fs.rmSync(home, {recursive: true, force: true}));
  const browser = await puppeteer.launch({executablePath: chromium(), headless: true, args, env});
  try {
    // A visit with an empty cache: what goes over the wire, and when the title shows.
    const times = [];
    let bytes = 0;
    for (let i = 0; i < 3; i++) {
      const ctx = await browser.createBrowserContext();
      const page = await ctx.newPage();
      page.on('dialog', (d) => d.accept('Bench'));
      const cdp = await page.target().createCDPSession();
      await cdp.send('Network.enable');
      await cdp.send('Network.setCacheDisabled', {cacheDisabled: true});
      let sum = 0;
      cdp.on('Network.loadingFinished', (e) => (sum += e.encodedDataLength));
      const t0 = Date.now();
      await page.goto(base + '/play/');
      for (;;) {
        const scene = await page.evaluate(() => window.Module && Module.hpReady &&
                                                JSON.parse(UTF8ToString(Module._hp_web_dump())).scene);
        if (scene === 'main') break;
        await sleep(20);
      }
      times.push(Date.now() - t0);
      bytes = sum;
      await ctx.close();
    }
    console.log(`page transfer: ${(bytes / 1e6).toFixed(2)} MB compressed (goal <= 8 MB)`);
    console.log(`title shown after: median ${median(times)} ms of [${times.join(', ')}] (goal <= 3000 ms; ` +
                `the title comes 120 frames after the first, as on the desktop)`);

    // Pairings, each a page's run then the desktop's, so that a change in the
    // machine's load falls on both sides of a ratio.
    const web = [], nat = [], ratios = [];
    let frames = 0;
    for (let i = 0; i < 7; i++) {
      const page = await browser.newPage();
      const lines = [];
      page.on('console', (m) => lines.push(m.text()));
      await page.goto(`${base}/play/?bench=${encodeURIComponent(replayName)}`);
      for (let w = 0; w < 600 && !lines.some((l) => l.startsWith('bench:') || l.startsWith('hookpop:')); w++)
        await sleep(100);
      const m = lines.join('\n').match(/(\d+) frames [\d.]+ ms, ([\d.]+) us a frame/);
      if (!m) throw new Error('no bench line: ' + lines.join('\n'));
      frames = +m[1];
      web.push(+m[2]);
      await page.close();
      nat.push(native_us_per_frame());
      ratios.push(web[i] / nat[i]);
    }
    const f = (a) => a.map((x) => x.toFixed(1)).join(', ');
    console.log(`logic frame, replay ${replayName} (${frames} frames), 7 pairings: browser median ` +
                `${median(web).toFixed(1)} us [${f(web)}], native median ${median(nat).toFixed(1)} us [${f(nat)}], ` +
                `ratio median ${median(ratios).toFixed(2)}x [${Math.min(...ratios).toFixed(2)}-` +
                `${Math.max(...ratios).toFixed(2)}] (goal <= 3x)`);
  } finally {
    await browser.close();
    server.kill();
  }
}

main().catch((e) => {
  console.error('web_bench: ' + (e.stack || e));
  process.exit(1);
});
