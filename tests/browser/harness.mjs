// Drives build/tarnwell-harness: one JSON request per line in, one answer per line out, matched by id.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export class Harness {
  #child;
  #nextId = 1;
  #pending = new Map();
  #exited;

  constructor(path, env) {
    this.#child = spawn(path, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    this.#exited = new Promise((resolve) => this.#child.on('exit', (code, signal) => resolve({ code, signal })));
    this.#child.on('error', (e) => this.#failAll(`harness did not start: ${e.message}`));
    this.#exited.then(({ code, signal }) => this.#failAll(`harness exited (${code ?? signal})`));
    createInterface({ input: this.#child.stdout }).on('line', (line) => {
      let answer;
      try {
        answer = JSON.parse(line);
      } catch {
        return;
      }
      const waiter = this.#pending.get(answer.id);
      if (!waiter) return;
      this.#pending.delete(answer.id);
      waiter(answer);
    });
  }

  #failAll(error) {
    for (const [id, waiter] of this.#pending) waiter({ id, ok: false, error });
    this.#pending.clear();
  }

  /** Sends one line and resolves with the harness's answer object ({ok, value} or {ok, error}). */
  request(fields) {
    const id = this.#nextId++;
    return new Promise((resolve) => {
      this.#pending.set(id, resolve);
      this.#child.stdin.write(`${JSON.stringify({ id, ...fields })}\n`);
    });
  }

  call(cmd, args = {}) {
    return this.request({ cmd, args });
  }

  /** Queues the answer of the next folder dialog: a folder path, or null for a cancel. */
  async queueDialog(answer) {
    await this.request({ harness: 'dialog', answer });
  }

  /** The links opened and files revealed so far, in order. */
  async opened() {
    return (await this.request({ harness: 'opened' })).value;
  }

  /** Ends the input; the harness answers what is in flight and exits. */
  async close() {
    this.#child.stdin.end();
    const timer = setTimeout(() => this.#child.kill('SIGKILL'), 10_000);
    await this.#exited;
    clearTimeout(timer);
  }
}
