// The window's test page: records events and answers, shows them as text.
const events = [];

function note(text) {
  const item = document.createElement('li');
  item.textContent = text;
  document.getElementById('log').append(item);
}

window.__korvaleEvent = (name, payloadText) => {
  events.push({ name, payloadText });
  note(`event ${name} ${payloadText}`);
  const payload = JSON.parse(payloadText);
  if (name === 'snapshot') {
    document.getElementById('role').textContent = payload.role === 'on_air' ? 'on air' : payload.role;
  } else if (name === 'shell-error') {
    const line = document.getElementById('shell-error');
    line.textContent = payload;
    line.hidden = false;
  }
};

// The program's one call per batch of events: the JSON text [name, payloadText, ...].
window.__korvaleEvents = (batchText) => {
  const batch = JSON.parse(batchText);
  for (let i = 0; i + 1 < batch.length; i += 2) window.__korvaleEvent(batch[i], batch[i + 1]);
};

window.probe = {
  events,
  // "resolved:<text>" or "rejected:<text>", whatever the transport gives.
  async call(message) {
    try {
      const reply = await window.webkit.messageHandlers.ipc.postMessage(message);
      const text = `resolved:${typeof reply === 'string' ? reply : `(${typeof reply})`}`;
      note(text);
      return text;
    } catch (reason) {
      const text = `rejected:${reason instanceof Error ? reason.message : String(reason)}`;
      note(text);
      return text;
    }
  },
  evaluates() {
    try {
      return String(eval('1 + 1'));
    } catch {
      return 'blocked';
    }
  },
  async fetches(url) {
    try {
      await fetch(url);
      return 'reached';
    } catch {
      return 'blocked';
    }
  },
};
