// File names that are not what they seem, in the table and in the exported report.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { openPage } from './fixture.mjs';
import { expectToast, pageSession, row, rowsLocator, scan } from './scenario.mjs';

const s = pageSession({ checkErrors: true });

// Each name with how the table and the report write it; sizes differ so that none is marked as a duplicate.
const cases = [
  { file: 'evil\u202Efdp.gguf', size: 71_000_000, shown: 'evil⟨U+202E⟩fdp.gguf', cell: 'evil⟨U+202E⟩fdp.gguf' },
  { file: 'pipe|and`tick.gguf', size: 72_000_000, shown: 'pipe|and`tick.gguf', cell: 'pipe\\|and\\`tick.gguf' },
  { file: 'line\nfeed.gguf', size: 73_000_000, shown: 'line⟨U+000A⟩feed.gguf', cell: 'line⟨U+000A⟩feed.gguf' },
  {
    file: '<img src=x onerror=alert(1)>.gguf',
    size: 74_000_000,
    shown: '<img src=x onerror=alert(1)>.gguf',
    cell: '\\<img src=x onerror=alert(1)\\>.gguf',
  },
  { file: `q" onfocus="x'&amp;.gguf`, size: 75_000_000, shown: `q" onfocus="x'&amp;.gguf`, cell: `q" onfocus="x'\\&amp;.gguf` },
];

test('names and paths are shown as they are, their hidden characters as codes, in the table and the report', async () => {
  const paths = cases.map((c) => s.home.file(`Downloads/${c.file}`, c.size));
  s.t = await openPage(s.browser, s.home);
  const { page } = s.t;
  await scan(page, { loose: true });

  const names = await rowsLocator(page).locator('.cell-name__text').allTextContents();
  assert.deepEqual(names, cases.map((c) => c.shown).reverse(), 'largest first');
  for (const [i, c] of cases.entries()) {
    const line = row(page, c.shown).locator('.cell-name__path, .cell-name__desc');
    assert.equal(await line.textContent(), join(s.home.home, 'Downloads', c.shown), `path line of ${c.shown}`);
    assert.ok(paths[i].endsWith(c.file));
    assert.equal(await row(page, c.shown).locator('.checkbox').getAttribute('aria-label'), `Select ${c.shown}`);
  }
  assert.equal(await page.locator('img').count(), 0, 'a name is text, never markup');

  await page.locator('.topbar__export-btn').click();
  await expectToast(page, 'Report saved to Desktop', 'info');
  const lines = readFileSync(join(s.home.home, 'Desktop/tarnwell-report.md'), 'utf8').split('\n');
  const modelLines = lines.slice(lines.indexOf('|------|--------|------|----------|------|') + 1, -3);
  const pathCell = (c) => {
    const p = join(s.home.home, 'Downloads', c.shown).replaceAll('|', '\\|');
    return p.includes('`') ? `\`\`${p}\`\`` : `\`${p}\``;
  };
  assert.deepEqual(
    modelLines,
    cases
      .map((c) => `| ${c.cell} | Loose File | ${(c.size / 1e6).toFixed(1)} MB | Today | ${pathCell(c)} |`)
      .reverse(),
  );
});
