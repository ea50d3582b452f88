// Stands in for WebKit's script-message bridge: the page's own code calls
// window.webkit.messageHandlers.tarnwell.postMessage({cmd, args}) exactly as it does in the window, and gets what
// the window's bridge gives: the answer's value as JSON text, or an Error with the backend's message.
// Each call is also noted in window.__tarnwellCalls, so that tests can wait for answers. The window's announcer
// (window.webkit.messageHandlers.announce) is stood in for too: each text it is given goes to
// window.__tarnwellAnnounced.
(() => {
  const calls = [];
  Object.defineProperty(window, '__tarnwellCalls', { value: calls });
  const announced = [];
  Object.defineProperty(window, '__tarnwellAnnounced', { value: announced });

  async function send(message) {
    // A test may answer some commands itself (window.__tarnwellAnswer, set by an init script of its own) with a value
    // or a rejection; the page gets it as it gets the backend's.
    const injected = window.__tarnwellAnswer?.(message);
    if (injected !== undefined) return JSON.stringify(await injected);
    const res = await fetch('/__tarnwell/invoke', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(message),
    });
    const answer = await res.json();
    if (answer.ok) return JSON.stringify(answer.value);
    throw new Error(answer.error);
  }

  window.webkit = {
    messageHandlers: {
      tarnwell: {
        async postMessage(message) {
          const call = { cmd: message.cmd, args: message.args, done: false };
          calls.push(call);
          try {
            return await send(message);
          } finally {
            call.done = true;
          }
        },
      },
      announce: {
        async postMessage(message) {
          if (typeof message?.text !== 'string') throw new Error('an announcement must be an object with a text');
          announced.push(message.text);
        },
      },
    },
  };
})();
