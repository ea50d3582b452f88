// The fixture home most browser tests share, and small readers of what the page shows.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach } from 'node:test';
import { FixtureHome, eventually, launchBrowser, openPage } from './fixture.mjs';

const DAY = 86_400;
export const now = () => Math.floor(Date.now() / 1000);

/** Fills a fixture home with loose model files, a Whisper model and a folder for the custom-folder list. */
export function fillHome(home) {
  const t = now();
  return {
    llama: home.file('Downloads/llama-3-8b-instruct.Q4_K_M.gguf', 4_920_000_000, t - 10 * DAY),
    mistral: home.file('Downloads/mistral-7b-v0.3.Q8_0.gguf', 7_700_000_000, t - 2 * DAY),
    flux: home.file('Documents/research/flux-dev-bf16.safetensors', 23_800_000_000, 1_705_000_000),
    copyA: home.file('Desktop/copy-a.onnx', 60_000_000, t - 3600),
    copyB: home.file('Downloads/copy-b.onnx', 60_000_000, t - 3600),
    small: home.file('Downloads/too-small.gguf', 9_999_999, t),
    whisper: home.file('.cache/whisper/ggml-large-v3.bin', 3_100_000_000, t - 40 * DAY),
    custom: home.file('models-extra/sd-xl-base.safetensors', 6_900_000_000, t - 5 * DAY),
  };
}

/**
 * Options of openPage whose page gets the named commands' answers from the test instead of the backend:
 * `{ scan_all: [{ error: 'x' }, 'backend'] }` fails the first scan and sends the next ones to the harness. Each
 * command takes its list in order, the last answer repeating: `{ value }`, `{ error }` or 'backend'.
 */
export function answering(answers) {
  return {
    initScript: (given) => {
      const seen = {};
      window.__tarnwellAnswer = ({ cmd }) => {
        const list = given[cmd];
        if (!list) return undefined;
        seen[cmd] = (seen[cmd] ?? -1) + 1;
        const answer = list[Math.min(seen[cmd], list.length - 1)];
        if (answer === 'backend') return undefined;
        return 'error' in answer ? Promise.reject(new Error(answer.error)) : Promise.resolve(answer.value);
      };
    },
    initScriptArg: answers,
  };
}

const sourceTotals = {
  Ollama: 'ollamaBytes',
  LmStudio: 'lmStudioBytes',
  HuggingFace: 'huggingFaceBytes',
  ComfyUi: 'comfyUiBytes',
  Whisper: 'whisperBytes',
  Loose: 'looseBytes',
  CodingCache: 'codingCacheBytes',
  Custom: 'customBytes',
};

/** A scan result as the backend writes it, with its summary; each model gets what `over` does not give. */
export function scanResult(models) {
  const full = models.map((m, i) => ({
    name: m.id,
    sizeBytes: 1_000_000 + i,
    reclaimableBytes: m.sizeBytes ?? 1_000_000 + i,
    primaryPath: `/nowhere/${m.id}`,
    allPaths: [m.primaryPath ?? `/nowhere/${m.id}`],
    lastModified: now(),
    deleteRisk: 'Safe',
    quantization: null,
    description: null,
    isLarge: false,
    partialHash: null,
    ...m,
  }));
  const summary = Object.fromEntries([...Object.values(sourceTotals), 'totalBytes'].map((k) => [k, 0]));
  for (const m of full) {
    summary[sourceTotals[m.source]] += m.reclaimableBytes;
    summary.totalBytes += m.reclaimableBytes;
  }
  return { models: full, summary, errors: [] };
}

/** `n` models of every source, so that every tab's count has as many digits as n. */
export function modelsOfEverySource(n) {
  return Object.keys(sourceTotals).flatMap((source) =>
    Array.from({ length: n }, (_, i) => ({ id: `${source.toLowerCase()}-${i}`, source })),
  );
}

export const rowsLocator = (page) => page.locator('.model-table tbody tr');

/** The selection footer while it shows: over the rows it stays in the page, hidden, while nothing is selected. */
export const footerLocator = (page) => page.locator('.footer:visible');

/** The names of the table's rows, in order. */
export async function rowNames(page) {
  if ((await page.locator('.model-table').count()) === 0) return [];
  return rowsLocator(page).locator('.cell-name__text').allTextContents();
}

export function row(page, name) {
  return rowsLocator(page).filter({ has: page.locator('.cell-name__text', { hasText: name }) });
}

export async function text(page, selector) {
  return (await page.locator(selector).textContent())?.trim();
}

/** Waits for the notification and checks its text and kind; a failure lists every notification seen. */
export async function expectToast(page, message, type) {
  const seen = new Set();
  const want = { message, class: `toast toast--${type}` };
  try {
    await eventually(async () => {
      const shown = await page.locator('.toast').evaluateAll((toasts) =>
        toasts.map((e) => ({ message: e.querySelector('.toast__text')?.textContent, class: e.className })),
      );
      for (const s of shown) seen.add(JSON.stringify(s));
      assert.deepEqual(shown, [want]);
    });
  } catch (e) {
    throw new assert.AssertionError({ message: `expected ${JSON.stringify(want)}, saw ${[...seen].join(', ') || 'none'}` });
  }
}

/** Clicks the notification away; one that its own timer removes meanwhile counts as dismissed. */
export async function dismissToast(page) {
  const toast = page.locator('.toast');
  if ((await toast.count()) === 0) return;
  await toast.click({ timeout: 2_000 }).catch(async (e) => {
    if ((await toast.count()) > 0) throw e;
  });
}

/** Presses Scan and waits for the answer. */
export async function scan(page, { loose } = {}) {
  if (loose !== undefined) {
    const on = (await page.locator('.toggle').getAttribute('aria-checked')) === 'true';
    if (on !== loose) await page.locator('.toggle').click();
  }
  const before = await scanCalls(page);
  await page.locator('.topbar__scan-btn').click();
  await eventually(async () => {
    const calls = await page.evaluate(() => window.__tarnwellCalls.filter((c) => c.cmd === 'scan_all'));
    assert.equal(calls.length, before + 1);
    assert.ok(calls.every((c) => c.done));
    assert.equal(await text(page, '.topbar__scan-btn'), 'Scan');
  }, 60_000);
}

export async function tabCount(page, label) {
  const tab = page.locator('.tab', { hasText: label }).first();
  return tab.locator('.tab__count').textContent();
}

const scanCalls = (page) => page.evaluate(() => window.__tarnwellCalls.filter((c) => c.cmd === 'scan_all').length);

/** Waits until every command the page has sent so far has been answered. */
export async function settled(page) {
  await eventually(async () => assert.ok(await page.evaluate(() => window.__tarnwellCalls.every((c) => c.done))));
}

/**
 * The hooks every browser test file shares: one browser for the file, a new fixture home for each test (filled
 * with `fillHome` when `fill`), the page opened on it before each test when `open`, and everything closed after.
 * With `checkErrors` a test fails when the page raised a script error. Tests read and set `browser`, `home`,
 * `files` and `t` (the open page) on the returned object.
 */
export function pageSession({ fill = false, open = false, checkErrors = false } = {}) {
  const s = { browser: undefined, home: undefined, files: undefined, t: undefined };
  before(async () => {
    s.browser = await launchBrowser();
  });
  after(async () => {
    await s.browser?.close();
  });
  beforeEach(async () => {
    s.home = new FixtureHome();
    if (fill) s.files = fillHome(s.home);
    if (open) s.t = await openPage(s.browser, s.home);
  });
  afterEach(async () => {
    await s.t?.close();
    const errors = s.t?.errors ?? [];
    s.t = undefined;
    s.home?.remove();
    if (checkErrors) assert.deepEqual(errors, [], 'no script error on the page');
  });
  return s;
}
