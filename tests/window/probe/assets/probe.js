// Drives the shell from inside the real web view; every finding is sent as a command named "probe:…", which
// the shell answers as unknown and traces, so the window test reads the findings from standard error.
const bridge = window.webkit.messageHandlers.tarnwell;
// Answers come as JSON text, as the shipped page's invoke reads them.
const invoke = async (cmd, args = {}) => JSON.parse(await bridge.postMessage({ cmd, args }));
const report = (finding) => invoke(`probe:${finding}`).catch(() => {});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function fetchChecks() {
  const out = [];
  const missing = await fetch('/missing.js');
  out.push(`missing=${missing.status}`);
  for (const [name, path] of [['root', '/'], ['html', '/index.html'], ['js', '/assets/probe.js'],
                              ['css', '/assets/probe.css'], ['bin', '/assets/data.bin']]) {
    const r = await fetch(path);
    out.push(`${name}=${r.status}:${r.headers.get('content-type')}`);
  }
  const bytes = new Uint8Array(await (await fetch('/assets/data.bin')).arrayBuffer());
  out.push(`binlen=${bytes.length}`, `binok=${bytes.every((b, i) => b === (i * 7) % 256)}`);
  out.push(`empty=${(await (await fetch('/assets/empty.txt')).text()).length}`);
  return out.join(' ');
}

async function phaseOne() {
  await report(`fetch ${await fetchChecks()}`);
  try {
    await invoke('no_such_command', { x: 1 });
    await report('unknown-resolved');
  } catch (e) {
    await report(`unknown-message=${e.message}`);
  }
  try {
    await bridge.postMessage(42);
    await report('malformed-resolved');
  } catch (e) {
    await report('malformed-rejected');
  }
  // The announcer's own channel: a text is said, anything else is refused with the reason.
  const said = [];
  for (const [name, message] of [['text', { text: 'Probe said' }], ['number', 42], ['empty', { text: '' }],
                                 ['not-text', { text: 5 }]]) {
    try {
      await window.webkit.messageHandlers.announce.postMessage(message);
      said.push(`${name}=said`);
    } catch (e) {
      said.push(`${name}=${e.message}`);
    }
  }
  await report(`announce ${said.join(' ')}`);
  const tasks = await Promise.allSettled(Array.from({ length: 12 }, () => invoke('get_disk_usage')));
  await report(`tasks-answered=${tasks.filter((t) => t.status === 'fulfilled' && t.value && typeof t.value === 'object').length}`);
  location.href = 'https://example.invalid/script';
  await sleep(1000);
  await report(`still-here=${location.href}`);
  await report('ready');

  // A dialog answered on this page, then one whose answer arrives after the page was replaced.
  try {
    const chosen = await invoke('pick_folder');
    await report(`picked=${chosen}`);
  } catch (e) {
    await report(`pick-error=${e.message}`);
    location.href = '/index.html?phase=2';
    return;
  }
  invoke('pick_folder');
  await sleep(300);
  location.href = '/index.html?phase=2';
}

// What the page's content policy lets through: the page's own image loads; an inline script, eval, a foreign
// image and a frame are refused, each with a violation event.
async function policyChecks() {
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
  const image = (src) =>
    new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('blocked');
      img.src = src;
    });
  const out = [`own-img=${await image('/assets/dot.png')}`, `foreign-img=${await image('https://example.invalid/x.png')}`];
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineRan = true;';
  document.head.append(inline);
  out.push(`inline=${window.inlineRan ? 'ran' : 'blocked'}`);
  try {
    out.push(`eval=${eval('1 + 1') === 2 ? 'ran' : 'odd'}`);
  } catch (e) {
    out.push('eval=blocked');
  }
  const frame = document.createElement('iframe');
  frame.src = '/index.html?phase=frame';
  document.body.append(frame);
  await sleep(500);
  out.push(`frame=${violations.includes('frame-src') ? 'blocked' : 'loaded'}`);
  out.push(`violations=${[...new Set(violations)].sort().join(',')}`);
  return out.join(' ');
}

async function phaseTwo() {
  for (const id of ['new-window', 'navigate'])
    document.getElementById(id).addEventListener('click', () => report(`clicked-${id}`));
  await report(`policy ${await policyChecks()}`);
  // A table with rows, then a reload: refused, the rows stay.
  const table = document.createElement('table');
  for (let i = 0; i < 3; ++i) table.insertRow().insertCell().textContent = `row ${i}`;
  document.getElementById('plain').append(table);
  location.reload();
  await sleep(1000);
  await report(`rows-after-reload=${document.querySelectorAll('#plain tr').length}`);
  await report('phase2');
}

const phase = new URLSearchParams(location.search).get('phase');
if (phase === 'frame') report('frame-loaded');
else if (phase === '2') phaseTwo();
else phaseOne();
