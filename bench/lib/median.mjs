// The median every bench reports. Run as a program, it prints the median of the numbers on its standard input
// (one a line), for the shell benches through bench/lib/median.sh.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  if (s.length === 0) throw new Error('median of no samples');
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const xs = readFileSync(0, 'utf8').split(/\s+/).filter(Boolean).map(Number);
  const m = median(xs);
  // Whole figures stay whole, for the shell's integer arithmetic.
  console.log(process.argv[2] === '--round' ? String(Math.round(m)) : String(m));
}
