// Page speed with many scanned rows in Debian's chromium, side by side with a plain static table that shows the
// same content per row (checkbox, name, tags, path, source, size, date, badge, three buttons) under the page's own
// style sheet. Two figures per size: the first drawing after scan_all answers (the reference: one innerHTML of
// all rows), and one filter keystroke that narrows the rows to 2 % (the reference: removing the same rows).
// Page and reference alternate run by run, so both see the same machine. Prints medians and their ratio.
// Needs the built page (npm --prefix ui run build).
//   [TARNWELL_DIST=dir] node bench/page.mjs [rows,rows,...] [runs]
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/fixture.mjs';
import { distDir } from '../tests/browser/server.mjs';

const SIZES = (process.argv[2] ?? '1000,5000,10000').split(',').map(Number);
const RUNS = Number(process.argv[3] ?? 5);
const origin = 'http://tarnwell.bench';
// Another build of the page to measure, for instance one from before a change.
const dist = process.env.TARNWELL_DIST ?? distDir;
// Only one model in 50 holds this letter, in its name and path; typing it keeps 2 % of the rows.
const KEY = 'z';

export function scanResult(n) {
  const families = ['llama', 'mistral', 'qwen', 'phi', 'gemma', 'deepseek', 'whisper', 'flux', 'sdxl', 'yi'];
  const sources = ['Ollama', 'LmStudio', 'HuggingFace', 'Loose', 'Whisper', 'ComfyUi', 'CodingCache', 'Custom'];
  const quants = ['Q4_K_M', 'Q8_0', 'F16', null];
  const now = Math.floor(Date.now() / 1000);
  const models = [];
  for (let i = 0; i < n; i++) {
    const family = i % 50 === 0 ? 'zephyr' : families[i % families.length];
    const sizeBytes = 40_000_000 + ((i * 7_919_113) % 20_000_000_000);
    const name = `${family}-${i}b-instruct.${quants[i % 4] ?? 'bin'}.gguf`;
    const path = `/home/ana/Downloads/models/${family}/${name}`;
    models.push({
      id: `loose-${family}-${i}`,
      name,
      source: sources[i % sources.length],
      sizeBytes,
      reclaimableBytes: sizeBytes,
      primaryPath: path,
      allPaths: [path],
      lastModified: now - (i % 400) * 86_400,
      deleteRisk: i % 13 === 0 ? 'Risky' : 'Safe',
      quantization: quants[i % 4],
      description: i % 5 === 0 ? 'Local model file' : null,
      isLarge: sizeBytes > 10_000_000_000,
      partialHash: i % 50 === 0 ? 'abcdefabcdefabcd' : null,
    });
  }
  const sum = (s) => models.filter((m) => m.source === s).reduce((a, m) => a + m.reclaimableBytes, 0);
  const summary = {
    ollamaBytes: sum('Ollama'),
    lmStudioBytes: sum('LmStudio'),
    huggingFaceBytes: sum('HuggingFace'),
    looseBytes: sum('Loose'),
    whisperBytes: sum('Whisper'),
    comfyUiBytes: sum('ComfyUi'),
    codingCacheBytes: sum('CodingCache'),
    customBytes: sum('Custom'),
  };
  summary.totalBytes = Object.values(summary).reduce((a, b) => a + b, 0);
  return { models, summary, errors: [] };
}

const labels = {
  Ollama: 'Ollama',
  LmStudio: 'LM Studio',
  HuggingFace: 'HuggingFace',
  Loose: 'Loose File',
  Whisper: 'Whisper',
  ComfyUi: 'ComfyUI',
  CodingCache: 'AI Cache',
  Custom: 'Custom',
};

/** The reference: a static document with the page's style sheet and the same rows, written as plain HTML. */
export function referenceDocument(result, css) {
  const rows = result.models.map((m) => {
    const tags = [
      m.isLarge ? '<span class="badge badge--large">⚠ 10GB+</span>' : '',
      m.quantization ? `<span class="cell-name__quant">${m.quantization}</span>` : '',
    ].join('');
    const line = m.description
      ? `<div class="cell-name__desc">${m.description}</div>`
      : `<div class="cell-name__path">${m.primaryPath.replace('/home/ana', '~')}</div>`;
    const risk = m.deleteRisk === 'Safe' ? 'safe' : 'risky';
    return (
      `<tr data-key="${(m.name + '\n' + m.primaryPath).toLowerCase()}"><td><div class="checkbox"></div></td>` +
      `<td><div class="ref-top">${m.name} ${tags}</div>${line}</td>` +
      `<td class="ref-source"><span class="source-dot source-dot--${m.source}"></span>${labels[m.source]}</td>` +
      `<td class="cell-size">${(m.sizeBytes / 1e9).toFixed(2)} GB</td><td class="cell-date">Mar 2026</td>` +
      `<td><span class="badge badge--${risk}">${m.deleteRisk}</span></td>` +
      '<td class="ref-actions"><button class="action-btn">Show</button><button class="action-btn action-btn--move">Move</button>' +
      '<button class="action-btn action-btn--trash">Trash</button></td></tr>'
    );
  });
  const cols = ['col-check', '', 'col-source', 'col-size', 'col-date', 'col-status', 'col-actions'];
  return `<!doctype html><html><head><meta charset="utf-8"><style>${css}
.ref-top { overflow: hidden; text-overflow: ellipsis; }
.ref-source { color: var(--text-secondary); font-size: 12px; }
.ref-source .source-dot { display: inline-block; margin-right: 6px; }
.ref-actions .action-btn + .action-btn { margin-left: 6px; }
</style></head><body><div id="root"><div class="app"><div class="table-wrap"><table class="model-table">
<colgroup>${cols.map((c) => `<col class="${c}">`).join('')}</colgroup>
<thead><tr><th><div class="checkbox"></div></th><th>Name</th><th>Source</th><th>Size</th><th>Modified</th><th>Status</th><th>Actions</th></tr></thead>
<tbody></tbody></table></div></div></div>
<script>window.__rows = ${JSON.stringify(rows.join(''))};</script></body></html>`;
}

// The bridge answers from memory; scan_all waits until the bench hands it the result and starts the clock.
function benchBridge() {
  window.__answerScan = null;
  window.webkit = {
    messageHandlers: {
      tarnwell: {
        postMessage({ cmd }) {
          if (cmd === 'scan_trash' || cmd === 'get_custom_paths') return Promise.resolve([]);
          if (cmd === 'scan_all') return new Promise((resolve) => (window.__answerScan = resolve));
          return Promise.reject(new Error(`Command ${cmd} not found`));
        },
      },
    },
  };
  // Resolves after the first frame that was painted once `ready` holds.
  window.__afterPaint = (ready) =>
    new Promise((resolve) => {
      const check = () => (ready() ? requestAnimationFrame(() => setTimeout(resolve, 0)) : setTimeout(check, 0));
      check();
    });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function openContext(browser, files) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  await context.route(`${origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path in files) return route.fulfill({ body: files[path], contentType: 'text/html' });
    const file = join(dist, path === '/' ? 'index.html' : path);
    route.fulfill({ body: readFileSync(file), contentType: types[extname(file)] });
  });
  await context.addInitScript(benchBridge);
  return context;
}

async function measurePage(browser, result) {
  const context = await openContext(browser, {});
  try {
    const page = await context.newPage();
    await page.goto(`${origin}/`);
    await page.locator('.topbar__scan-btn').click();
    await page.waitForFunction(() => window.__answerScan !== null);
    const render = await page.evaluate(async (r) => {
      const t0 = performance.now();
      window.__answerScan(r);
      await window.__afterPaint(() => document.querySelectorAll('.model-table tbody tr').length > 0);
      return performance.now() - t0;
    }, result);
    const keystroke = await page.evaluate(async (value) => {
      const input = document.querySelector('.searchbar__input');
      const t0 = performance.now();
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await window.__afterPaint(() => true);
      return performance.now() - t0;
    }, KEY);
    const left = await page.locator('.model-table tbody tr').count();
    return { render, keystroke, left };
  } finally {
    await context.close();
  }
}

async function measureReference(browser, doc) {
  const context = await openContext(browser, { '/reference.html': doc });
  try {
    const page = await context.newPage();
    await page.goto(`${origin}/reference.html`);
    const render = await page.evaluate(async () => {
      const body = document.querySelector('tbody');
      const t0 = performance.now();
      body.innerHTML = window.__rows;
      await window.__afterPaint(() => true);
      return performance.now() - t0;
    });
    const keystroke = await page.evaluate(async (key) => {
      const t0 = performance.now();
      for (const tr of [...document.querySelectorAll('tbody tr')]) if (!tr.dataset.key.includes(key)) tr.remove();
      await window.__afterPaint(() => true);
      return performance.now() - t0;
    }, KEY);
    const left = await page.locator('tbody tr').count();
    return { render, keystroke, left };
  } finally {
    await context.close();
  }
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url) && process.argv[2] === '--write') {
  // For bench/page-webkit.py: the scan result and the reference document of one size, written into a folder.
  const [, , , dir, n] = process.argv;
  const assets = join(dist, 'assets');
  const css = readFileSync(join(assets, readdirSync(assets).find((f) => f.endsWith('.css'))), 'utf8');
  const result = scanResult(Number(n));
  writeFileSync(join(dir, 'scan.json'), JSON.stringify(result));
  writeFileSync(join(dir, 'reference.html'), referenceDocument(result, css));
} else if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const assets = join(dist, 'assets');
  const css = readFileSync(join(assets, readdirSync(assets).find((f) => f.endsWith('.css'))), 'utf8');
  const browser = await launchBrowser();
  try {
    console.log(`chromium, ${RUNS} runs per size, medians in ms (page / reference = ratio; targets 1.3 and 1.5)`);
    for (const n of SIZES) {
      const result = scanResult(n);
      const doc = referenceDocument(result, css);
      const page = [];
      const ref = [];
      for (let run = 0; run < RUNS; run++) {
        page.push(await measurePage(browser, result));
        ref.push(await measureReference(browser, doc));
      }
      if (page[0].left !== ref[0].left) throw new Error(`rows left differ: page ${page[0].left}, reference ${ref[0].left}`);
      const line = (what, key) => {
        const p = median(page.map((x) => x[key]));
        const r = median(ref.map((x) => x[key]));
        return `${what} ${p.toFixed(1)} / ${r.toFixed(1)} = ${(p / r).toFixed(2)}`;
      };
      console.log(`${String(n).padStart(6)} rows: ${line('first render', 'render')}; ${line(`keystroke to ${page[0].left} rows`, 'keystroke')}`);
    }
  } finally {
    await browser.close();
  }
}
