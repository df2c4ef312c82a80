// Stands in for the front end while ui/dist is not built: it shows the engine's role and the
// last error the program reported, always as text.
const root = document.getElementById('root');

function line(id, text) {
  const p = document.createElement('p');
  p.id = id;
  p.textContent = text;
  root.append(p);
  return p;
}

const title = document.createElement('h1');
title.textContent = 'Korvale Dudezodazoz';
root.append(title);
const role = line('role', 'The audio core is starting\u2026');
const problem = line('problem', '');

function detail(text) {
  try {
    const error = JSON.parse(text);
    if (error && typeof error.code === 'string') {
      return typeof error.detail === 'string' ? `${error.code}: ${error.detail}` : error.code;
    }
  } catch {
    // not a command error: shown as it is
  }
  return text;
}

function showSnapshot(snapshot) {
  role.textContent = `Role: ${snapshot.role}`;
}

window.__korvaleEvent = (name, payload) => {
  const value = JSON.parse(payload);
  if (name === 'snapshot') showSnapshot(value);
  if (name === 'shell-error') problem.textContent = detail(value);
};

const ipc = window.webkit?.messageHandlers?.ipc;
if (ipc) {
  ipc.postMessage(JSON.stringify({ cmd: 'get_snapshot', args: {} })).then(
    (text) => showSnapshot(JSON.parse(text)),
    (error) => {
      problem.textContent = detail(error instanceof Error ? error.message : String(error));
    },
  );
}
