// A temporary home for one browser test, and the browser that looks at the page.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, truncateSync, utimesSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { repoRoot, startServer } from './server.mjs';

const require = createRequire(join(repoRoot, 'ui', 'package.json'));
const { chromium } = require('playwright-core');

export const chromiumPath = process.env.TARNWELL_CHROMIUM ?? '/usr/bin/chromium';
const bridgeScript = join(repoRoot, 'tests', 'browser', 'bridge.js');

export async function launchBrowser() {
  // playwright-core gives every launch a fresh, temporary user-data folder of its own. The browser's GTK settings
  // (dconf) and caches go under $XDG_RUNTIME_DIR and ~/.cache: they get a temporary folder too, not the caller's.
  const own = mkdtempSync(join(tmpdir(), 'tarnwell-browser-'));
  const gone = () => rmSync(own, { recursive: true, force: true });
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    env: {
      ...process.env,
      HOME: own,
      XDG_CACHE_HOME: join(own, '.cache'),
      XDG_CONFIG_HOME: join(own, '.config'),
      XDG_RUNTIME_DIR: own,
    },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  }).catch((e) => {
    gone();
    throw e;
  });
  browser.on('disconnected', gone);
  return browser;
}

export class FixtureHome {
  constructor(base = tmpdir()) {
    this.root = mkdtempSync(join(base, 'tarnwell-page-'));
    this.home = join(this.root, 'home');
    for (const d of ['Downloads', 'Documents', 'Desktop', '.config', '.local/share']) {
      mkdirSync(join(this.home, d), { recursive: true });
    }
    mkdirSync(join(this.root, 'tmp'));
  }

  /** A sparse file of the given size under the home folder; the time is Unix seconds. */
  file(rel, size, mtime) {
    const path = join(this.home, rel);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, '');
    truncateSync(path, size);
    if (mtime) utimesSync(path, mtime, mtime);
    return path;
  }

  env(extra = {}) {
    const env = { ...process.env };
    for (const k of ['OLLAMA_MODELS', 'HF_HUB_CACHE', 'HF_HOME', 'XDG_CACHE_HOME']) delete env[k];
    return {
      ...env,
      HOME: this.home,
      XDG_CONFIG_HOME: join(this.home, '.config'),
      XDG_DATA_HOME: join(this.home, '.local/share'),
      TMPDIR: join(this.root, 'tmp'),
      TZ: 'UTC',
      ...extra,
    };
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}

/** A served page against a harness in the fixture home, in a fresh browser context at the window's size. */
export async function openPage(browser, home, { env, userAgent, initScript, initScriptArg, viewport = { width: 1100, height: 700 } } = {}) {
  const server = await startServer({ env: home.env(env) });
  const context = await browser.newContext({ viewport, userAgent, timezoneId: 'UTC' });
  await context.addInitScript({ path: bridgeScript });
  if (initScript) await context.addInitScript(initScript, initScriptArg);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(server.url);
  return {
    page,
    server,
    harness: server.harness,
    errors,
    async close() {
      await context.close();
      await server.close();
    },
  };
}

/** Retries an assertion until it holds or the time runs out, then throws its last failure. */
export async function eventually(check, timeout = 8_000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}
