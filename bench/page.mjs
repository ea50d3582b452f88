// Page speed with many scanned rows in Debian's chromium, each figure the median of several runs against a table
// that a small script changes in the same way. The first drawing after scan_all answers is set against the styled
// reference: a static table of the same content per row (checkbox, name, tags, path, source, size, date, badge,
// three buttons) under the page's own style sheet, drawn by one innerHTML. The actions are set against the plain
// reference: the same rows without the page's style sheet. Select all sets a class on every row and checks its
// checkbox, deselect all clears them, one checkbox does it for one row (the median of a few clicks, each after a
// pause), each sort reorders the rows with appendChild, the removal takes one row out and the filter keystroke
// removes the rows that do not match.
// Page and references alternate run by run, so all see the same machine. The in-page side is bench/lib/page-driver.js.
// Needs the built page (npm --prefix ui run build).
//   [TARNWELL_DIST=dir] node bench/page.mjs [rows,rows,...] [runs]
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/fixture.mjs';
import { distDir } from '../tests/browser/server.mjs';
import { median } from './lib/median.mjs';

const SIZES = (process.argv[2] ?? '1000,5000,10000').split(',').map(Number);
const RUNS = Number(process.argv[3] ?? 5);
const origin = 'http://tarnwell.bench';
// Another build of the page to measure, for instance one from before a change.
const dist = process.env.TARNWELL_DIST ?? distDir;
// Only one model in 50 holds this letter, in its name and path; typing it keeps 2 % of the rows.
const KEY = 'z';
const driverPath = fileURLToPath(new URL('./lib/page-driver.js', import.meta.url));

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

/** The rows of the references as HTML; the plain one has a native checkbox where the page draws its own. */
export function referenceRows(result, plain) {
  const check = plain ? '<input type="checkbox">' : '<div class="checkbox"></div>';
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
      `<tr data-key="${(m.name + '\n' + m.primaryPath).toLowerCase()}"><td>${check}</td>` +
      `<td><div class="ref-top">${m.name} ${tags}</div>${line}</td>` +
      `<td class="ref-source"><span class="source-dot source-dot--${m.source}"></span>${labels[m.source]}</td>` +
      `<td class="cell-size">${(m.sizeBytes / 1e9).toFixed(2)} GB</td><td class="cell-date">Mar 2026</td>` +
      `<td><span class="badge badge--${risk}">${m.deleteRisk}</span></td>` +
      '<td class="ref-actions"><button class="action-btn">Show</button><button class="action-btn action-btn--move">Move</button>' +
      '<button class="action-btn action-btn--trash">Trash</button></td></tr>'
    );
  });
  return rows.join('');
}

/** The styled reference: the page's style sheet and its frame, with an empty table body. */
export function styledDocument(css) {
  const cols = ['col-check', '', 'col-source', 'col-size', 'col-date', 'col-status', 'col-actions'];
  return `<!doctype html><html><head><meta charset="utf-8"><style>${css}
.ref-top { overflow: hidden; text-overflow: ellipsis; }
.ref-source { color: var(--text-secondary); font-size: 12px; }
.ref-source .source-dot { display: inline-block; margin-right: 6px; }
.ref-actions .action-btn + .action-btn { margin-left: 6px; }
</style></head><body><div id="root"><div class="app"><div class="table-wrap"><table class="model-table">
<colgroup>${cols.map((c) => `<col class="${c}">`).join('')}</colgroup>
<thead><tr><th><div class="checkbox"></div></th><th>Name</th><th>Source</th><th>Size</th><th>Modified</th><th>Status</th><th>Actions</th></tr></thead>
<tbody></tbody></table></div></div></div></body></html>`;
}

/** The plain reference: the same table with no style sheet at all. */
export const plainDocument = `<!doctype html><html><head><meta charset="utf-8"></head><body><table>
<thead><tr><th><input type="checkbox"></th><th>Name</th><th>Source</th><th>Size</th><th>Modified</th><th>Status</th><th>Actions</th></tr></thead>
<tbody></tbody></table></body></html>`;

// The orders the page's sort headers give, clicked left to right from its first order (largest first): name, source
// and date rise, size falls; equal rows keep the scan's order. As indices into the scan's rows.
export function sortOrders(result) {
  const collator = new Intl.Collator();
  const index = result.models.map((m, i) => ({ m, i }));
  const by = (cmp) => index.slice().sort((a, b) => cmp(a.m, b.m)).map((x) => x.i);
  return {
    name: by((a, b) => collator.compare(a.name, b.name)),
    source: by((a, b) => collator.compare(a.source, b.source)),
    sizeBytes: by((a, b) => b.sizeBytes - a.sizeBytes),
    lastModified: by((a, b) => a.lastModified - b.lastModified),
  };
}

// Figure, label and target of each line, and the reference it is set against.
const FIGURES = [
  ['render', 'first render', 'styled', 1.3],
  ['selectAll', 'select all', 'plain', 3],
  ['deselectAll', 'deselect all', 'plain', 3],
  ['oneCheckbox', 'one checkbox', 'plain', 3],
  ['sort:name', 'sort by name', 'plain', 3],
  ['sort:source', 'sort by source', 'plain', 3],
  ['sort:sizeBytes', 'sort by size', 'plain', 3],
  ['sort:lastModified', 'sort by modified', 'plain', 3],
  ['removeOne', 'remove one row', 'plain', 3],
  ['keystroke', 'filter keystroke', 'plain', 2],
  ['keystroke', 'filter keystroke', 'styled', null],
];

/** The lines of one size: medians of each figure over the runs, page against reference. */
export function report(n, samples) {
  const { page, styled, plain } = samples;
  for (const [name, ref] of [['styled', styled], ['plain', plain]]) {
    if (ref[0].left !== page[0].left) throw new Error(`rows left differ: page ${page[0].left}, ${name} ${ref[0].left}`);
  }
  const refs = { styled, plain };
  const lines = [`${n} rows (keystroke to ${page[0].left} rows)`];
  for (const [key, label, against, target] of FIGURES) {
    const p = median(page.map((x) => x[key]));
    const r = median(refs[against].map((x) => x[key]));
    const ratio = p / r;
    const mark = target === null ? '' : ratio <= target ? `  (target ${target})` : `  (target ${target}: OVER)`;
    lines.push(
      `  ${label.padEnd(17)} ${p.toFixed(1).padStart(8)} / ${r.toFixed(1).padStart(7)} ${against.padEnd(6)} = ` +
        `${ratio.toFixed(2).padStart(5)}${mark}`,
    );
  }
  return lines.join('\n');
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

async function openContext(browser, files) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  await context.route(`${origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path in files) return route.fulfill({ body: files[path], contentType: 'text/html' });
    const file = join(dist, path === '/' ? 'index.html' : path);
    route.fulfill({ body: readFileSync(file), contentType: types[extname(file)] });
  });
  await context.addInitScript({ path: driverPath });
  return context;
}

async function measure(browser, files, path, run) {
  const context = await openContext(browser, files);
  try {
    const page = await context.newPage();
    await page.goto(`${origin}${path}`);
    return await run(page);
  } finally {
    await context.close();
  }
}

function pageCss() {
  const assets = join(dist, 'assets');
  return readFileSync(join(assets, readdirSync(assets).find((f) => f.endsWith('.css'))), 'utf8');
}

const main = process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (main && process.argv[2] === '--write') {
  // For bench/page-webkit.py: the scan result, the orders and the references of one size, written into a folder.
  const [, , , dir, n] = process.argv;
  const result = scanResult(Number(n));
  writeFileSync(join(dir, 'scan.json'), JSON.stringify(result));
  writeFileSync(join(dir, 'orders.json'), JSON.stringify(sortOrders(result)));
  writeFileSync(join(dir, 'styled.html'), styledDocument(pageCss()));
  writeFileSync(join(dir, 'plain.html'), plainDocument);
  writeFileSync(join(dir, 'styled-rows.json'), JSON.stringify(referenceRows(result, false)));
  writeFileSync(join(dir, 'plain-rows.json'), JSON.stringify(referenceRows(result, true)));
} else if (main && process.argv[2] === '--report') {
  // For bench/page-webkit.py: {n, page, styled, plain} on standard input, the lines of that size out.
  const { n, ...samples } = JSON.parse(readFileSync(0, 'utf8'));
  console.log(report(n, samples));
} else if (main) {
  const files = { '/styled.html': styledDocument(pageCss()), '/plain.html': plainDocument };
  const browser = await launchBrowser();
  try {
    console.log(`chromium, ${RUNS} runs per size, medians in ms: page / reference = ratio`);
    for (const n of SIZES) {
      const result = scanResult(n);
      const orders = sortOrders(result);
      const styledRows = referenceRows(result, false);
      const plainRows = referenceRows(result, true);
      const samples = { page: [], styled: [], plain: [] };
      for (let run = 0; run < RUNS; run++) {
        samples.page.push(
          await measure(browser, {}, '/', (p) => p.evaluate(([r, k]) => window.__bench.runPage(r, k), [result, KEY])),
        );
        samples.styled.push(
          await measure(browser, files, '/styled.html', (p) =>
            p.evaluate(([rows, k]) => window.__bench.runStyled(rows, k), [styledRows, KEY]),
          ),
        );
        samples.plain.push(
          await measure(browser, files, '/plain.html', (p) =>
            p.evaluate(([rows, o, k]) => window.__bench.runPlain(rows, o, k), [plainRows, orders, KEY]),
          ),
        );
      }
      console.log(report(n, samples));
    }
  } finally {
    await browser.close();
  }
}
