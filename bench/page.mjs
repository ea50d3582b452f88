// Page speed with 10,000 scanned rows in Debian's chromium: the first drawing after scan_all answers, and the
// repaint after one keystroke in the filter. Prints medians. Needs the built page (npm --prefix ui run build).
//   node bench/page.mjs [rows] [runs]
import { readFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { launchBrowser } from '../tests/browser/fixture.mjs';
import { distDir } from '../tests/browser/server.mjs';

const ROWS = Number(process.argv[2] ?? 10_000);
const RUNS = Number(process.argv[3] ?? 7);
const origin = 'http://tarnwell.bench';

function scanResult(n) {
  const families = ['llama', 'mistral', 'qwen', 'phi', 'gemma', 'deepseek', 'whisper', 'flux', 'sdxl', 'yi'];
  const sources = ['Ollama', 'LmStudio', 'HuggingFace', 'Loose', 'Whisper', 'ComfyUi', 'CodingCache', 'Custom'];
  const quants = ['Q4_K_M', 'Q8_0', 'F16', null];
  const now = Math.floor(Date.now() / 1000);
  const models = [];
  for (let i = 0; i < n; i++) {
    const family = families[i % families.length];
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

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const result = scanResult(ROWS);
const browser = await launchBrowser();
const firstRender = [];
const keystrokes = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.route(`${origin}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      const file = join(distDir, path === '/' ? 'index.html' : path);
      route.fulfill({ body: readFileSync(file), contentType: types[extname(file)] });
    });
    await context.addInitScript(benchBridge);
    const page = await context.newPage();
    await page.goto(`${origin}/`);
    await page.locator('.topbar__scan-btn').click();
    await page.waitForFunction(() => window.__answerScan !== null);
    firstRender.push(
      await page.evaluate(async (r) => {
        const t0 = performance.now();
        window.__answerScan(r);
        await window.__afterPaint(() => document.querySelectorAll('.model-table tbody tr').length > 0);
        return performance.now() - t0;
      }, result),
    );
    // Each keystroke types one more character (then deletes them again), as a user would.
    for (const text of ['q', 'qw', 'qwe', 'qwen', 'qwe', 'qw', 'q', '', 'l', 'll', 'lla']) {
      keystrokes.push(
        await page.evaluate(async (value) => {
          const input = document.querySelector('.searchbar__input');
          const t0 = performance.now();
          input.value = value;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          await window.__afterPaint(() => true);
          return performance.now() - t0;
        }, text),
      );
    }
    const shown = await page.locator('.model-table tbody tr').count();
    if (run === 0) console.log(`rows after the last keystroke: ${shown}`);
    await context.close();
  }
} finally {
  await browser.close();
}
console.log(`rows: ${ROWS}, runs: ${RUNS}`);
console.log(`first render after scan_all answers: median ${median(firstRender).toFixed(1)} ms (target 500 ms)`);
console.log(`filter keystroke to repaint: median ${median(keystrokes).toFixed(1)} ms, max ${Math.max(...keystrokes).toFixed(1)} ms (target 50 ms)`);
