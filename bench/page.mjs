// Page speed with many scanned rows in Debian's chromium, each figure the median of several runs against a plain
// static table of the same rows (seven cells a row, the same texts, no style sheet) built with one innerHTML, which a
// small script changes in the same way. Every figure runs from the action to the first frame painted after it. The
// first drawing runs from the Scan click, the answer's JSON text read on the way. Select all sets a class on every
// row and checks its checkbox, deselect all clears them, one checkbox does it for one row (the median of a few
// clicks, each after a pause); each sort re-appends the rows in the sorted order; a tab that shows one row in eight
// and the way back to All take out seven rows in eight and put them back; the removal takes one row out; the filter
// keystroke takes out the 99 % of rows that do not match and clearing it puts them back.
// Page and reference alternate run by run, so both see the same machine. The in-page side is bench/lib/page-driver.js.
// Needs the built page (npm --prefix ui run build).
//   [TARNWELL_DIST=dir] node bench/page.mjs [rows,rows,...] [runs]
import { readFileSync, writeFileSync } from 'node:fs';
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
// Only one model in 100 holds this letter, in its name and path; typing it keeps 1 % of the rows.
const KEY = 'z';
const driverPath = fileURLToPath(new URL('./lib/page-driver.js', import.meta.url));

export function scanResult(n) {
  const families = ['llama', 'mistral', 'qwen', 'phi', 'gemma', 'deepseek', 'whisper', 'flux', 'sdxl', 'yi'];
  const sources = ['Ollama', 'LmStudio', 'HuggingFace', 'Loose', 'Whisper', 'ComfyUi', 'CodingCache', 'Custom'];
  const quants = ['Q4_K_M', 'Q8_0', 'F16', null];
  const now = Math.floor(Date.now() / 1000);
  const models = [];
  for (let i = 0; i < n; i++) {
    const family = i % 100 === 0 ? 'zephyr' : families[i % families.length];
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

/** The reference's rows as HTML, with a native checkbox where the page draws its own. */
export function referenceRows(result) {
  const check = '<input type="checkbox">';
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
      `<tr data-key="${(m.name + '\n' + m.primaryPath).toLowerCase()}" data-source="${m.source}"><td>${check}</td>` +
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

// Label, target and the page's figure of each line, set against the sum of the reference's figures named after it.
const FIGURES = [
  ['first drawing', 0.35, 'render', ['render']],
  ['select all', 3, 'selectAll', ['selectAll']],
  ['deselect all', 3, 'deselectAll', ['deselectAll']],
  ['one checkbox', 3, 'oneCheckbox', ['oneCheckbox']],
  ['sort by name', 0.3, 'sort:name', ['sort:name']],
  ['sort by source', null, 'sort:source', ['sort:source']],
  ['sort by size', null, 'sort:sizeBytes', ['sort:sizeBytes']],
  ['sort by modified', null, 'sort:lastModified', ['sort:lastModified']],
  ['to a 1/8 tab', null, 'toTab', ['toTab']],
  ['back to All', 0.3, 'backToAll', ['toTab', 'backToAll']],
  ['remove one row', null, 'removeOne', ['removeOne']],
  ['filter keystroke', 2, 'keystroke', ['keystroke']],
  ['clear the filter', 0.3, 'clearFilter', ['keystroke', 'clearFilter']],
];

/** The lines of one size: medians of each figure over the runs, page against reference. */
export function report(n, samples) {
  const { page, plain } = samples;
  if (plain[0].left !== page[0].left) throw new Error(`rows left differ: page ${page[0].left}, plain ${plain[0].left}`);
  const lines = [`${n} rows (keystroke to ${page[0].left} rows)`];
  for (const [label, target, key, against] of FIGURES) {
    const p = median(page.map((x) => x[key]));
    const r = median(plain.map((x) => against.reduce((sum, k) => sum + x[k], 0)));
    const ratio = p / r;
    const mark = target === null ? '' : ratio <= target ? `  (target ${target})` : `  (target ${target}: OVER)`;
    lines.push(
      `  ${label.padEnd(17)} ${p.toFixed(1).padStart(8)} / ${r.toFixed(1).padStart(7)} ${against.join('+').padEnd(20)} = ` +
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

const main = process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (main && process.argv[2] === '--write') {
  // For bench/page-webkit.py: the scan result, the orders and the references of one size, written into a folder.
  const [, , , dir, n] = process.argv;
  const result = scanResult(Number(n));
  writeFileSync(join(dir, 'scan.json'), JSON.stringify(result));
  writeFileSync(join(dir, 'orders.json'), JSON.stringify(sortOrders(result)));
  writeFileSync(join(dir, 'plain.html'), plainDocument);
  writeFileSync(join(dir, 'plain-rows.json'), JSON.stringify(referenceRows(result)));
} else if (main && process.argv[2] === '--report') {
  // For bench/page-webkit.py: {n, page, plain} on standard input, the lines of that size out.
  const { n, ...samples } = JSON.parse(readFileSync(0, 'utf8'));
  console.log(report(n, samples));
} else if (main) {
  const files = { '/plain.html': plainDocument };
  const browser = await launchBrowser();
  try {
    console.log(`chromium, ${RUNS} runs per size, medians in ms: page / reference = ratio`);
    for (const n of SIZES) {
      const result = scanResult(n);
      const orders = sortOrders(result);
      const plainRows = referenceRows(result);
      const samples = { page: [], plain: [] };
      for (let run = 0; run < RUNS; run++) {
        samples.page.push(
          await measure(browser, {}, '/', (p) => p.evaluate(([r, k]) => window.__bench.runPage(r, k), [result, KEY])),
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
