// Runs inside the measured document, before its own scripts, in chromium and in WebKitGTK alike. It stands in for
// the window's bridge (answering from memory) and times the page's actions and the reference tables' equivalents.
// Every figure runs from the change to the first frame painted after it, once the CSS transitions it started are
// over: a transition on thousands of elements restyles them on every frame until it ends.
(() => {
  // The scan's answer is JSON text, as the window's bridge sends every answer: set before the Scan click, so that the
  // first drawing is timed from the click with the answer's road (the page's JSON.parse) in it.
  let scanText = null;
  const bridge = {
    postMessage({ cmd, args }) {
      if (cmd === 'scan_trash' || cmd === 'get_custom_paths') return Promise.resolve('[]');
      if (cmd === 'scan_all') return Promise.resolve().then(() => scanText);
      if (cmd === 'move_to_trash') {
        return Promise.resolve(JSON.stringify({ success: true, deletedPaths: args.allPaths, error: null }));
      }
      return Promise.reject(new Error(`Command ${cmd} not found`));
    },
  };
  const handlers = window.webkit?.messageHandlers;
  // In the real window the registered handler stays; only its method is replaced. The handler is held from a
  // global: WebKit drops an unreferenced handler's wrapper, and the replaced method with it, when it collects.
  if (handlers?.tarnwell) {
    handlers.tarnwell.postMessage = bridge.postMessage;
    window.__benchHandlers = [handlers, handlers.tarnwell];
  } else window.webkit = { messageHandlers: { ...handlers, tarnwell: bridge } };

  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // Transitions running now, kept from their events (asking the document for its animations would itself restyle
  // and sort thousands of them). A transition on an element taken out of the document ends with no event.
  const running = new Map();
  addEventListener('transitionrun', (e) => running.set(e.target, (running.get(e.target) ?? 0) + 1), true);
  for (const type of ['transitionend', 'transitioncancel']) {
    addEventListener(
      type,
      (e) => {
        const left = (running.get(e.target) ?? 1) - 1;
        if (left > 0) running.set(e.target, left);
        else running.delete(e.target);
      },
      true,
    );
  }
  async function settled(ready) {
    while (!ready()) await tick();
    await frame();
    for (;;) {
      for (const target of running.keys()) if (!target.isConnected) running.delete(target);
      if (running.size === 0) return;
      await frame();
    }
  }

  // The mark names each figure in a profile of the run.
  async function timed(f, name, act, ready = () => true) {
    performance.mark(name);
    const t0 = performance.now();
    act();
    await settled(ready);
    f[name] = performance.now() - t0;
  }

  // One click on a box, as a user makes it: after a pause in which nothing is drawn. Taken right after the previous
  // frame, the figure reads the click's own work or the wait for the engine's next frame, whichever is longer, and a
  // reference that costs less than that wait swings between the two from run to run. The median of a few clicks.
  const REST_MS = 100;
  const CLICKS = 7;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function fromRest(f, name, on, off, isOn) {
    const times = [];
    for (let i = 0; i < CLICKS; i++) {
      await sleep(REST_MS);
      const t = {};
      await timed(t, name, on, isOn);
      times.push(t[name]);
      await sleep(REST_MS);
      off();
      await settled(() => !isOn());
    }
    times.sort((a, b) => a - b);
    f[name] = times[(CLICKS - 1) / 2];
  }

  // The same reorderings the page makes, as row indices of the scan (see sortOrders in bench/page.mjs).
  const SORTS = ['name', 'source', 'sizeBytes', 'lastModified'];

  async function runPage(result, key) {
    const rows = () => document.querySelectorAll('.model-table tbody tr');
    const box = (tr) => tr.querySelector('.checkbox');
    const checked = (el) => el.getAttribute('aria-checked') === 'true';
    const n = result.models.length;
    await settled(() => document.querySelector('.topbar__scan-btn'));
    scanText = JSON.stringify(result);
    const f = {};
    await timed(f, 'render', () => document.querySelector('.topbar__scan-btn').click(), () => rows().length === n);
    const head = () => document.querySelector('.model-table thead .checkbox');
    // Elements the checks read are found before the clock starts: a search of thousands of rows would be timed as
    // the page's own work, which the references do not do.
    const last = box(rows()[n - 1]);
    await timed(f, 'selectAll', () => head().click(), () => checked(head()) && checked(last));
    await timed(f, 'deselectAll', () => head().click(), () => !checked(head()) && !checked(last));
    const one = rows()[3];
    const click = () => box(one).click();
    await fromRest(f, 'oneCheckbox', click, click, () => checked(box(one)));
    const headers = [...document.querySelectorAll('.model-table thead th')];
    for (const [i, field] of SORTS.entries()) {
      const th = headers[i + 1];
      const target = th.querySelector('button') ?? th;
      await timed(f, `sort:${field}`, () => target.click(), () => th.classList.contains('th-sorted'));
    }
    // The Ollama tab holds one row in eight. The rows are counted from a live list of the document's rows, less
    // the header's: a row taken out may come back as a new element.
    const drawn = document.getElementsByTagName('tr');
    const count = () => drawn.length - 1;
    const tab = (i) => () => document.querySelectorAll('.tabs .tab')[i].click();
    const inTab = result.models.filter((m) => m.source === 'Ollama').length;
    await timed(f, 'toTab', tab(1), () => count() === inTab);
    await timed(f, 'backToAll', tab(0), () => count() === n);
    if (rows().length !== n) throw new Error(`${rows().length} rows back on All, not ${n}`);
    const first = rows()[0];
    await timed(
      f,
      'removeOne',
      () => first.querySelector('[data-act="trash"]').click(),
      () => !first.isConnected,
    );
    if (rows().length !== n - 1) throw new Error(`${rows().length} rows after one was trashed, not ${n - 1}`);
    const input = document.querySelector('.searchbar__input');
    const type = (text) => () => {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const matching = [...rows()].filter((tr) => tr.textContent.toLowerCase().includes(key)).length;
    await timed(f, 'keystroke', type(key), () => count() === matching);
    f.left = rows().length;
    await timed(f, 'clearFilter', type(''), () => count() === n - 1);
    if (rows().length !== n - 1) throw new Error(`${rows().length} rows after the filter was cleared, not ${n - 1}`);
    return f;
  }

  // The plain reference: the same rows with no style sheet, built by one innerHTML; a class on the row and a native
  // checkbox stand for the selection. Each of the page's actions has its equivalent here, on the same rows.
  async function runPlain(rowsHtml, orders, key) {
    const body = document.querySelector('tbody');
    const f = {};
    await timed(f, 'render', () => (body.innerHTML = rowsHtml));
    const trs = [...body.rows];
    const boxes = trs.map((tr) => tr.querySelector('input'));
    const select = (on) => () => {
      for (let i = 0; i < trs.length; i++) {
        trs[i].className = on ? 'row--selected' : '';
        boxes[i].checked = on;
      }
    };
    await timed(f, 'selectAll', select(true));
    await timed(f, 'deselectAll', select(false));
    const tick3 = (on) => () => {
      trs[3].className = on ? 'row--selected' : '';
      boxes[3].checked = on;
    };
    await fromRest(f, 'oneCheckbox', tick3(true), tick3(false), () => boxes[3].checked);
    let shown = trs;
    for (const field of SORTS) {
      await timed(f, `sort:${field}`, () => {
        shown = orders[field].map((i) => trs[i]);
        for (const tr of shown) body.appendChild(tr);
      });
    }
    // Rows taken out and put back in the order they were shown in.
    const keep = (test) => () => {
      for (const tr of shown) if (!test(tr)) tr.remove();
    };
    const putBack = () => {
      const all = document.createDocumentFragment();
      for (const tr of shown) all.append(tr);
      body.append(all);
    };
    await timed(f, 'toTab', keep((tr) => tr.dataset.source === 'Ollama'));
    await timed(f, 'backToAll', putBack);
    await timed(f, 'removeOne', () => body.rows[0].remove());
    shown = [...body.rows];
    await timed(f, 'keystroke', keep((tr) => tr.dataset.key.includes(key)));
    f.left = body.rows.length;
    await timed(f, 'clearFilter', putBack);
    return f;
  }

  window.__bench = { runPage, runPlain };
})();
