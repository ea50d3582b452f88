// Serves the built page from dist/ and forwards the page's command calls to the test harness.
// Run alone (node tests/browser/server.mjs [port]) to use the page in a browser against the real home.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness } from './harness.mjs';

export const repoRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const distDir = join(repoRoot, 'dist');
export const harnessPath = process.env.TARNWELL_HARNESS ?? join(repoRoot, 'build', 'tarnwell-harness');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks).toString('utf8');
}

/**
 * Starts the server and a harness with the given environment.
 * POST /__tarnwell/invoke with {cmd, args} answers {ok, value} or {ok: false, error}.
 */
export async function startServer({ env = process.env, port = 0, root = distDir, harness: harnessFile = harnessPath } = {}) {
  const harness = new Harness(harnessFile, env);
  const calls = [];
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://localhost');
      if (req.method === 'POST' && url.pathname === '/__tarnwell/invoke') {
        const { cmd, args } = JSON.parse(await readBody(req));
        calls.push(cmd);
        const answer = await harness.call(cmd, args ?? {});
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(answer.ok ? { ok: true, value: answer.value } : { ok: false, error: answer.error }));
        return;
      }
      const rel = url.pathname === '/' ? '/index.html' : decodeURIComponent(url.pathname);
      const file = normalize(join(root, rel));
      if (!file.startsWith(root + '/') || !(extname(file) in types)) throw Object.assign(new Error(), { code: 'ENOENT' });
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': types[extname(file)] });
      res.end(body);
    } catch (e) {
      res.writeHead(e?.code === 'ENOENT' || e?.code === 'EISDIR' ? 404 : 500);
      res.end();
    }
  });
  await new Promise((ok) => server.listen(port, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return {
    url,
    harness,
    /** Command names in the order the server received them. */
    calls,
    async close() {
      const closed = new Promise((ok) => server.close(ok));
      server.closeAllConnections();
      await closed;
      await harness.close();
    },
  };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const s = await startServer({ port: Number(process.argv[2] ?? 5180) });
  console.log(`serving ${distDir} at ${s.url} (harness ${harnessPath})`);
}
